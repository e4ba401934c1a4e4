// The records the screen side of the desk carries: one monitor as enumerated, and a portable copy
// of one INPUT record with the values of its flags.
#pragma once
#include <cstdint>

namespace kv {

// One monitor as enumerated. Equal in every field means the same monitor, unchanged.
struct MonitorInfo {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // physical pixels of the virtual screen
  std::int32_t virtual_x = 0, virtual_y = 0, virtual_width = 0, virtual_height = 0;  // at enumeration
  std::uintptr_t handle = 0;                                                         // the HMONITOR
  bool operator==(const MonitorInfo&) const = default;
};

// The values of the Windows MOUSEEVENTF_* and KEYEVENTF_* flags.
constexpr std::uint32_t mouse_flag_move = 0x0001;
constexpr std::uint32_t mouse_flag_left_down = 0x0002;
constexpr std::uint32_t mouse_flag_left_up = 0x0004;
constexpr std::uint32_t mouse_flag_right_down = 0x0008;
constexpr std::uint32_t mouse_flag_right_up = 0x0010;
constexpr std::uint32_t mouse_flag_wheel = 0x0800;
constexpr std::uint32_t mouse_flag_virtual_desk = 0x4000;
constexpr std::uint32_t mouse_flag_absolute = 0x8000;
constexpr std::uint32_t mouse_move_absolute = mouse_flag_move | mouse_flag_absolute | mouse_flag_virtual_desk;
constexpr std::uint32_t key_flag_extended = 0x0001;
constexpr std::uint32_t key_flag_up = 0x0002;
constexpr std::uint32_t key_flag_unicode = 0x0004;
constexpr std::int32_t wheel_step = 120;

// A portable copy of one INPUT record. Time stamps and extra information are always 0.
struct InputRecord {
  enum class Kind { mouse, keyboard };
  Kind kind = Kind::mouse;
  std::int32_t dx = 0, dy = 0;  // mouse: absolute 0-65,535 over the virtual desktop
  std::int32_t mouse_data = 0;  // mouse: wheel data (+120 up, -120 down)
  std::uint32_t flags = 0;      // mouse_flag_* or key_flag_*
  std::uint16_t vk = 0;         // keyboard: virtual key (0 for KEYEVENTF_UNICODE)
  std::uint16_t scan = 0;       // keyboard: scan code, or the UTF-16 unit with key_flag_unicode
  bool operator==(const InputRecord&) const = default;
};

}  // namespace kv
