#include "screen/input.h"

#include <algorithm>
#include <array>

#include "base/u128.h"
#include "base/utf8.h"
#include "desk/screen_desk.h"

namespace kv {

namespace {

constexpr std::size_t text_event_max = 512;

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};
constexpr std::array<KeyName, 9> key_table{{{"Backspace", 8},
                                            {"Tab", 9},
                                            {"Enter", 13},
                                            {"Escape", 27},
                                            {"ArrowLeft", 37},
                                            {"ArrowUp", 38},
                                            {"ArrowRight", 39},
                                            {"ArrowDown", 40},
                                            {"Delete", 46}}};

bool is_arrow(std::uint16_t code) { return code >= vk_left && code <= vk_down; }

bool primary_allowed(std::uint16_t code) {
  constexpr std::array<std::uint16_t, 11> letters{65, 66, 67, 70, 73, 83, 85, 86, 88, 89, 90};
  return is_arrow(code) || std::find(letters.begin(), letters.end(), code) != letters.end();
}

// 0-65,535, optional leading '+'.
std::optional<std::uint16_t> read_coordinate(std::string_view s) {
  auto v = u64_parse_decimal(s);
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// Exactly `count` numbers, one blank between each, nothing before or after.
template <std::size_t count>
std::optional<std::array<std::uint16_t, count>> read_coordinates(std::string_view s) {
  std::array<std::uint16_t, count> out{};
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    const auto blank = last ? std::string_view::npos : s.find(' ');
    if (!last && blank == std::string_view::npos) return std::nullopt;
    auto v = read_coordinate(s.substr(0, blank));
    if (!v) return std::nullopt;
    out[i] = *v;
    if (!last) s = s.substr(blank + 1);
  }
  return out;
}

// No character below U+0020 and none from U+007F to U+009F (in valid UTF-8, U+0080-U+009F are
// C2 80 - C2 9F).
bool free_of_controls(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < t.size()) {
      const auto d = static_cast<unsigned char>(t[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<PointerName> pointer_name(std::string_view w) {
  if (w == "move") return PointerName::move;
  if (w == "click") return PointerName::click;
  if (w == "right") return PointerName::right;
  if (w == "down") return PointerName::down;
  if (w == "up") return PointerName::up;
  return std::nullopt;
}

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::int32_t data = 0) {
  return InputRecord{InputRecord::Kind::mouse, dx, dy, data, flags, 0, 0};
}
InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  return InputRecord{InputRecord::Kind::keyboard, 0, 0, 0, flags, vk, scan};
}

std::int32_t absolute(std::int32_t origin, std::int32_t low, std::int32_t high, std::int32_t virtual_origin,
                      std::int32_t virtual_size, std::uint16_t v) {
  const std::int64_t span = std::int64_t{high} - low - 1;
  const std::int64_t div = virtual_size >= 3 ? std::int64_t{virtual_size} - 1 : 1;
  const std::int64_t a = ((std::int64_t{origin} - virtual_origin) * 65535 + std::int64_t{v} * span) / div;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a, 0, 65535));
}

}  // namespace

std::vector<MonitorInfo> order_monitors(std::vector<MonitorInfo> monitors) {
  std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
    return a.left != b.left ? a.left < b.left : a.top < b.top;
  });
  return monitors;
}

std::optional<std::uint16_t> key_code(std::string_view name) {
  for (const auto& k : key_table)
    if (k.name == name) return k.code;
  return std::nullopt;
}

std::optional<std::string_view> key_name(std::uint16_t code) {
  for (const auto& k : key_table)
    if (k.code == code) return k.name;
  return std::nullopt;
}

std::optional<InputEvent> parse_input(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || blank < 2 || blank > 5) return std::nullopt;
  const std::string_view word = text.substr(0, blank);
  const std::string_view rest = text.substr(blank + 1);
  if (word == "key") {
    auto code = key_code(rest);
    if (!code) return std::nullopt;
    return KeyEvent{*code};
  }
  if (word == "drag") {
    auto v = read_coordinates<4>(rest);
    if (!v) return std::nullopt;
    return DragEvent{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
  }
  if (word == "text") {
    if (rest.empty() || rest.size() > text_event_max || !is_valid_utf8(rest) || !free_of_controls(rest))
      return std::nullopt;
    return TextEvent{std::string(rest)};
  }
  auto name = pointer_name(word);
  if (!name) return std::nullopt;
  auto v = read_coordinates<2>(rest);
  if (!v) return std::nullopt;
  return PointerEvent{*name, (*v)[0], (*v)[1]};
}

std::optional<InputEvent> parse_remote_input(std::string_view text) {
  constexpr std::string_view prefix = "shortcut ";
  if (!text.starts_with(prefix)) return parse_input(text);
  const std::string_view rest = text.substr(prefix.size());
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view modifier = rest.substr(0, blank);
  auto code = read_coordinate(rest.substr(blank + 1));
  if (!code) return std::nullopt;
  if (modifier == "primary" && primary_allowed(*code)) return ShortcutEvent{true, false, *code};
  if (modifier == "shift" && (*code == vk_tab || is_arrow(*code))) return ShortcutEvent{false, true, *code};
  if (modifier == "both" && is_arrow(*code)) return ShortcutEvent{true, true, *code};
  return std::nullopt;
}

std::int32_t absolute_x(const MonitorInfo& m, std::uint16_t x) {
  return absolute(m.left, m.left, m.right, m.virtual_x, m.virtual_width, x);
}

std::int32_t absolute_y(const MonitorInfo& m, std::uint16_t y) {
  return absolute(m.top, m.top, m.bottom, m.virtual_y, m.virtual_height, y);
}

std::vector<InputRecord> input_records(const InputEvent& event, const MonitorInfo& m) {
  std::vector<InputRecord> r;
  if (const auto* p = std::get_if<PointerEvent>(&event)) {
    r.push_back(mouse(absolute_x(m, p->x), absolute_y(m, p->y), mouse_move_absolute));
    switch (p->name) {
      case PointerName::move:
        break;
      case PointerName::click:
        r.push_back(mouse(0, 0, mouse_flag_left_down | mouse_flag_left_up));
        break;
      case PointerName::right:
        r.push_back(mouse(0, 0, mouse_flag_right_down | mouse_flag_right_up));
        break;
      case PointerName::up:
        r.push_back(mouse(0, 0, mouse_flag_wheel, wheel_step));
        break;
      case PointerName::down:
        r.push_back(mouse(0, 0, mouse_flag_wheel, -wheel_step));
        break;
    }
  } else if (const auto* d = std::get_if<DragEvent>(&event)) {
    constexpr int steps = 14;
    const std::int64_t sx = absolute_x(m, d->x1), sy = absolute_y(m, d->y1);
    const std::int64_t ex = absolute_x(m, d->x2), ey = absolute_y(m, d->y2);
    for (int k = 0; k <= steps; ++k) {
      std::uint32_t flags = mouse_move_absolute;
      if (k == 0) flags |= mouse_flag_left_down;
      if (k == steps) flags |= mouse_flag_left_up;
      r.push_back(mouse(static_cast<std::int32_t>(sx + k * (ex - sx) / steps),
                        static_cast<std::int32_t>(sy + k * (ey - sy) / steps), flags));
    }
  } else if (const auto* t = std::get_if<TextEvent>(&event)) {
    // The parser let only valid UTF-8 through; a text that is not gives no records.
    const auto units = utf8_to_utf16(t->text).value_or(std::u16string());
    for (char16_t u : units) {
      r.push_back(keyboard(0, static_cast<std::uint16_t>(u), key_flag_unicode));
      r.push_back(keyboard(0, static_cast<std::uint16_t>(u), key_flag_unicode | key_flag_up));
    }
  } else if (const auto* k = std::get_if<KeyEvent>(&event)) {
    const std::uint32_t flags = k->code == vk_delete || is_arrow(k->code) ? key_flag_extended : 0;
    r.push_back(keyboard(k->code, 0, flags));
    r.push_back(keyboard(k->code, 0, flags | key_flag_up));
  } else if (const auto* s = std::get_if<ShortcutEvent>(&event)) {
    const std::uint32_t flags = is_arrow(s->code) ? key_flag_extended : 0;
    if (s->primary) r.push_back(keyboard(vk_control, 0, 0));
    if (s->shift) r.push_back(keyboard(vk_shift, 0, 0));
    r.push_back(keyboard(s->code, 0, flags));
    r.push_back(keyboard(s->code, 0, flags | key_flag_up));
    if (s->shift) r.push_back(keyboard(vk_shift, 0, key_flag_up));
    if (s->primary) r.push_back(keyboard(vk_control, 0, key_flag_up));
  }
  return r;
}

bool inject_input(ScreenDesk& desk, const InputEvent& event, const MonitorInfo& monitor) {
  const auto monitors = desk.enumerate_monitors();
  if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end()) return false;
  const auto records = input_records(event, monitor);
  if (records.empty()) return false;
  return desk.send_input(records) == InputSent::all;
}

bool inject_on_single_monitor(ScreenDesk& desk, const InputEvent& event) {
  const auto monitors = desk.enumerate_monitors();
  if (monitors.size() != 1) return false;
  return inject_input(desk, event, monitors.front());
}

}  // namespace kv
