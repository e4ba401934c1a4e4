// Input commands: the text grammar shared by the viewer, the screen session and the web bridge,
// and the exact synthetic events each command becomes on a monitor (desk/screen_records.h). All
// portable: the Windows side only copies InputRecords into INPUT structures and calls SendInput once.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desk/screen_records.h"

namespace kv {

class ScreenDesk;

// Stable sort by left, then top: monitors are numbered left to right, then top to bottom.
std::vector<MonitorInfo> order_monitors(std::vector<MonitorInfo> monitors);

// Positions are normalised: 0 is the first pixel column (row), 65,535 the last.
enum class PointerName { move, click, right, down, up };

struct PointerEvent {
  PointerName name = PointerName::move;
  std::uint16_t x = 0, y = 0;
  bool operator==(const PointerEvent&) const = default;
};
struct DragEvent {
  std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const DragEvent&) const = default;
};
struct TextEvent {
  std::string text;  // 1-512 bytes of UTF-8, no control characters
  bool operator==(const TextEvent&) const = default;
};
struct KeyEvent {
  std::uint16_t code = 0;  // a virtual-key code of the key table
  bool operator==(const KeyEvent&) const = default;
};
struct ShortcutEvent {
  bool primary = false;  // Ctrl held
  bool shift = false;    // Shift held
  std::uint16_t code = 0;
  bool operator==(const ShortcutEvent&) const = default;
};
using InputEvent = std::variant<PointerEvent, DragEvent, TextEvent, KeyEvent, ShortcutEvent>;

// The web bridge's grammar: move/click/right/down/up {x} {y}, drag {x1} {y1} {x2} {y2},
// text {t}, key {name}. Numbers 0-65,535, optional leading '+'. Nothing when invalid.
std::optional<InputEvent> parse_input(std::string_view text);
// The remote desktop's grammar: parse_input's, plus shortcut {primary|shift|both} {code}.
std::optional<InputEvent> parse_remote_input(std::string_view text);

// The key table: Backspace 8, Tab 9, Enter 13, Escape 27, ArrowLeft..ArrowDown 37-40, Delete 46.
std::optional<std::uint16_t> key_code(std::string_view name);
std::optional<std::string_view> key_name(std::uint16_t code);

constexpr std::uint16_t vk_tab = 9;
constexpr std::uint16_t vk_shift = 16;
constexpr std::uint16_t vk_control = 17;
constexpr std::uint16_t vk_left = 37;
constexpr std::uint16_t vk_down = 40;
constexpr std::uint16_t vk_delete = 46;
constexpr std::uint16_t vk_y = 89;
constexpr std::uint16_t vk_z = 90;
constexpr std::uint16_t vk_f12 = 123;

// SendInput's absolute coordinates (MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK) of a
// normalised position on `monitor`, clamped to 0-65,535.
std::int32_t absolute_x(const MonitorInfo& monitor, std::uint16_t x);
std::int32_t absolute_y(const MonitorInfo& monitor, std::uint16_t y);

// The INPUT records of one event on `monitor`, in the order they must be inserted.
std::vector<InputRecord> input_records(const InputEvent& event, const MonitorInfo& monitor);

// Enumerates the desk's monitors; false unless one equals `monitor` in every field and the desk
// inserted every record of the event in one send_input call.
bool inject_input(ScreenDesk& desk, const InputEvent& event, const MonitorInfo& monitor);
// inject_input on the only monitor; false with none or with two or more (the web bridge).
bool inject_on_single_monitor(ScreenDesk& desk, const InputEvent& event);

}  // namespace kv
