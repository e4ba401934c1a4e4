#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/input.h"
#include "support/fake_desk.h"

namespace kv {
namespace {

using Kind = InputRecord::Kind;

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::int32_t data = 0) {
  return {Kind::mouse, dx, dy, data, flags, 0, 0};
}
InputRecord key(std::uint16_t vk, std::uint32_t flags, std::uint16_t scan = 0) {
  return {Kind::keyboard, 0, 0, 0, flags, vk, scan};
}

// A single 1,920 x 1,080 monitor that is the whole virtual screen.
constexpr MonitorInfo primary{0, 0, 1920, 1080, 0, 0, 1920, 1080, 0x10};
// Left of the primary: the virtual screen runs from -1,920 to 1,920.
constexpr MonitorInfo left_of_primary{-1920, 0, 0, 1080, -1920, 0, 3840, 1080, 0x20};
constexpr MonitorInfo primary_with_left{0, 0, 1920, 1080, -1920, 0, 3840, 1080, 0x21};
// Above the primary, and an odd-sized one above and to the left of it.
constexpr MonitorInfo above_primary{0, -1080, 1920, 0, 0, -1080, 1920, 2160, 0x30};
constexpr MonitorInfo above_left{-1280, -1024, 0, 0, -1280, -1024, 3200, 2104, 0x40};

TEST(InputGrammar, CommandsAndTheirEvents) {
  const std::string text512(512, 'x');
  struct Case {
    std::string text;
    std::optional<InputEvent> event;
  };
  const std::vector<Case> cases = {
      {"move 10 20", PointerEvent{PointerName::move, 10, 20}},
      {"move +10 20", PointerEvent{PointerName::move, 10, 20}},
      {"click 0 0", PointerEvent{PointerName::click, 0, 0}},
      {"right 65535 65535", PointerEvent{PointerName::right, 65535, 65535}},
      {"up 1 2", PointerEvent{PointerName::up, 1, 2}},
      {"down 3 4", PointerEvent{PointerName::down, 3, 4}},
      {"move 65536 10", std::nullopt},
      {"move 10", std::nullopt},
      {"move + 20", std::nullopt},
      {"move - 20", std::nullopt},
      {"move -1 20", std::nullopt},
      {"move 1  2", std::nullopt},
      {"move 1 2 ", std::nullopt},
      {"move  1 2", std::nullopt},
      {"Move 1 2", std::nullopt},
      {"drag 0 0 65535 65535", DragEvent{0, 0, 65535, 65535}},
      {"drag 1 2 3", std::nullopt},
      {"drag 1 2 3 4 5", std::nullopt},
      {"drag 1 2 3 4 ", std::nullopt},
      {"text a b", TextEvent{"a b"}},
      {"text  ", TextEvent{" "}},
      {"text é", TextEvent{"é"}},
      {"text \xC2\xA0", TextEvent{"\xC2\xA0"}},  // U+00A0 is printable
      {"text \xF0\x9F\x98\x80", TextEvent{"\xF0\x9F\x98\x80"}},
      {"text " + text512, TextEvent{text512}},
      {"text " + text512 + "x", std::nullopt},
      {"text ", std::nullopt},
      {"text", std::nullopt},
      {"text a\tb", std::nullopt},
      {"text a\r", std::nullopt},
      {"text \x7F", std::nullopt},
      {"text \xC2\x85", std::nullopt},  // U+0085
      {"text \xC2\x9F", std::nullopt},  // U+009F
      {"text \xFF", std::nullopt},      // not UTF-8
      {"key Enter", KeyEvent{13}},
      {"key Delete", KeyEvent{46}},
      {"key Home", std::nullopt},
      {"key enter", std::nullopt},
      {"key Enter ", std::nullopt},
      {"shortcut shift 9", std::nullopt},  // not in the web bridge's grammar
      {"clicks 1 2", std::nullopt},
      {"x 1 2", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_input(c.text), c.event) << c.text;
    if (!c.text.starts_with("shortcut")) {
      EXPECT_EQ(parse_remote_input(c.text), c.event) << c.text;
    }
  }
}

TEST(InputGrammar, ShortcutsOnlyFromTheTable) {
  struct Case {
    std::string text;
    std::optional<InputEvent> event;
  };
  const std::vector<Case> cases = {
      {"shortcut primary 67", ShortcutEvent{true, false, 67}},
      {"shortcut primary 90", ShortcutEvent{true, false, 90}},
      {"shortcut primary 37", ShortcutEvent{true, false, 37}},
      {"shortcut primary +86", ShortcutEvent{true, false, 86}},
      {"shortcut shift 9", ShortcutEvent{false, true, 9}},
      {"shortcut shift 40", ShortcutEvent{false, true, 40}},
      {"shortcut both 37", ShortcutEvent{true, true, 37}},
      {"shortcut primary 68", std::nullopt},  // Ctrl+D
      {"shortcut primary 9", std::nullopt},
      {"shortcut both 83", std::nullopt},
      {"shortcut both 89", std::nullopt},
      {"shortcut shift 65", std::nullopt},
      {"shortcut alt 37", std::nullopt},
      {"shortcut primary 37 ", std::nullopt},
      {"shortcut primary", std::nullopt},
      {"shortcut primary +", std::nullopt},
      {"shortcut primary 65573", std::nullopt},  // 37 + 65,536
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remote_input(c.text), c.event) << c.text;
}

// The virtual-screen pixel that SendInput's absolute coordinate a stands for.
std::int64_t pixel_of(std::int64_t a, std::int32_t origin, std::int32_t size) {
  return origin + (a * (size - 1) + 32767) / 65535;
}

TEST(InputMapping, EdgesOfEveryMonitorLandOnItsFirstAndLastPixel) {
  for (const auto& m : {primary, left_of_primary, primary_with_left, above_primary, above_left}) {
    SCOPED_TRACE(::testing::Message() << m.left << "," << m.top);
    EXPECT_EQ(pixel_of(absolute_x(m, 0), m.virtual_x, m.virtual_width), m.left);
    EXPECT_EQ(pixel_of(absolute_x(m, 65535), m.virtual_x, m.virtual_width), m.right - 1);
    EXPECT_EQ(pixel_of(absolute_y(m, 0), m.virtual_y, m.virtual_height), m.top);
    EXPECT_EQ(pixel_of(absolute_y(m, 65535), m.virtual_y, m.virtual_height), m.bottom - 1);
    // The middle of the picture lands in the middle of the monitor, give or take a pixel.
    EXPECT_NEAR(pixel_of(absolute_x(m, 32768), m.virtual_x, m.virtual_width), (m.left + m.right) / 2, 1);
  }
}

TEST(InputMapping, Figures) {
  EXPECT_EQ(absolute_x(left_of_primary, 0), 0);
  EXPECT_EQ(absolute_x(left_of_primary, 65535), 1919 * 65535 / 3839);
  EXPECT_EQ(absolute_x(primary_with_left, 0), 1920 * 65535 / 3839);
  EXPECT_EQ(absolute_x(primary_with_left, 65535), 65535);
  EXPECT_EQ(absolute_y(above_primary, 0), 0);
  EXPECT_EQ(absolute_y(above_primary, 65535), 1079 * 65535 / 2159);
  EXPECT_EQ(absolute_x(primary, 65535), 65535);
  // A virtual screen under 3 pixels divides by 1; the result is clamped.
  constexpr MonitorInfo tiny{0, 0, 2, 2, 0, 0, 2, 2, 1};
  EXPECT_EQ(absolute_x(tiny, 1), 1);
  EXPECT_EQ(absolute_x(tiny, 65535), 65535);
  // A monitor recorded left of a virtual screen that no longer reaches it clamps to 0.
  constexpr MonitorInfo stale{-100, 0, 0, 10, 0, 0, 100, 10, 2};
  EXPECT_EQ(absolute_x(stale, 0), 0);
}

TEST(InputRecords, PointerEvents) {
  const auto at = [](std::uint16_t x, std::uint16_t y) {
    return mouse(absolute_x(left_of_primary, x), absolute_y(left_of_primary, y), mouse_move_absolute);
  };
  const auto records = [](const std::string& cmd) {
    return input_records(*parse_remote_input(cmd), left_of_primary);
  };
  EXPECT_EQ(records("move 100 200"), (std::vector{at(100, 200)}));
  EXPECT_EQ(records("click 0 0"),
            (std::vector{at(0, 0), mouse(0, 0, mouse_flag_left_down | mouse_flag_left_up)}));
  EXPECT_EQ(records("right 5 6"),
            (std::vector{at(5, 6), mouse(0, 0, mouse_flag_right_down | mouse_flag_right_up)}));
  EXPECT_EQ(records("up 5 6"), (std::vector{at(5, 6), mouse(0, 0, mouse_flag_wheel, 120)}));
  EXPECT_EQ(records("down 5 6"), (std::vector{at(5, 6), mouse(0, 0, mouse_flag_wheel, -120)}));
  EXPECT_EQ(mouse_move_absolute, 0x0001u | 0x8000u | 0x4000u);
}

TEST(InputRecords, DragIsFifteenStepsFromPressToRelease) {
  const auto r = input_records(DragEvent{0, 0, 65535, 65535}, primary_with_left);
  ASSERT_EQ(r.size(), 15u);
  const std::int64_t sx = absolute_x(primary_with_left, 0), ex = absolute_x(primary_with_left, 65535);
  for (int k = 0; k < 15; ++k) {
    std::uint32_t flags = mouse_move_absolute;
    if (k == 0) flags |= mouse_flag_left_down;
    if (k == 14) flags |= mouse_flag_left_up;
    EXPECT_EQ(r[k], mouse(static_cast<std::int32_t>(sx + k * (ex - sx) / 14), k * 65535 / 14, flags)) << k;
  }
  // Backwards: truncation toward zero, not floor.
  const auto back = input_records(DragEvent{65535, 10, 0, 10}, primary);
  EXPECT_EQ(back[1].dx, 65535 + (0 - 65535) / 14);
  EXPECT_EQ(back.back().dx, 0);
}

TEST(InputRecords, KeyboardEvents) {
  constexpr auto up = key_flag_up, ext = key_flag_extended, uni = key_flag_unicode;
  const auto records = [](const std::string& cmd) {
    return input_records(*parse_remote_input(cmd), primary);
  };
  // Shift+Tab.
  EXPECT_EQ(records("shortcut shift 9"), (std::vector{key(16, 0), key(9, 0), key(9, up), key(16, up)}));
  // Ctrl+Left: the arrow is an extended key, the modifier is not.
  EXPECT_EQ(records("shortcut primary 37"),
            (std::vector{key(17, 0), key(37, ext), key(37, ext | up), key(17, up)}));
  EXPECT_EQ(records("shortcut both 40"),
            (std::vector{key(17, 0), key(16, 0), key(40, ext), key(40, ext | up), key(16, up), key(17, up)}));
  EXPECT_EQ(records("shortcut primary 67"), (std::vector{key(17, 0), key(67, 0), key(67, up), key(17, up)}));
  EXPECT_EQ(records("key Enter"), (std::vector{key(13, 0), key(13, up)}));
  EXPECT_EQ(records("key Delete"), (std::vector{key(46, ext), key(46, ext | up)}));
  EXPECT_EQ(records("key ArrowUp"), (std::vector{key(38, ext), key(38, ext | up)}));
  EXPECT_EQ(records("text a b"),
            (std::vector{key(0, uni, 'a'), key(0, uni | up, 'a'), key(0, uni, ' '), key(0, uni | up, ' '),
                         key(0, uni, 'b'), key(0, uni | up, 'b')}));
  // U+1F600 as its two surrogate units.
  EXPECT_EQ(records("text \xF0\x9F\x98\x80"), (std::vector{key(0, uni, 0xD83D), key(0, uni | up, 0xD83D),
                                                           key(0, uni, 0xDE00), key(0, uni | up, 0xDE00)}));
}

TEST(Monitors, OrderedLeftToRightThenTopToBottomStably) {
  const MonitorInfo a{0, 0, 10, 10, 0, 0, 0, 0, 1}, b{-10, 0, 0, 10, 0, 0, 0, 0, 2},
      c{0, -10, 10, 0, 0, 0, 0, 0, 3}, d{-10, 0, 0, 10, 0, 0, 0, 0, 4};
  EXPECT_EQ(order_monitors({a, b, c, d}), (std::vector{b, d, c, a}));
  EXPECT_EQ(order_monitors({d, b}), (std::vector{d, b}));
}

TEST(Injection, OnlyOnTheMonitorAsEnumeratedAndOnlyWhenAllAreInserted) {
  kvtest::FakeDesk desk;
  const auto click = *parse_remote_input("click 0 0");
  desk.monitors = {primary_with_left, left_of_primary};
  EXPECT_TRUE(inject_input(desk, click, left_of_primary));
  ASSERT_EQ(desk.inputs.size(), 1u);
  EXPECT_EQ(desk.inputs[0], input_records(click, left_of_primary));

  MonitorInfo moved = left_of_primary;
  moved.virtual_width = 3841;  // same handle and rectangle, another layout
  EXPECT_FALSE(inject_input(desk, click, moved));
  EXPECT_EQ(desk.inputs.size(), 1u);  // nothing sent

  desk.accept_input = false;
  EXPECT_FALSE(inject_input(desk, click, left_of_primary));
  EXPECT_EQ(desk.inputs.size(), 2u);
}

TEST(Injection, SingleMonitorOnly) {
  kvtest::FakeDesk desk;
  const auto move = *parse_input("move 1 2");
  EXPECT_FALSE(inject_on_single_monitor(desk, move));
  desk.monitors = {primary_with_left, left_of_primary};
  EXPECT_FALSE(inject_on_single_monitor(desk, move));
  EXPECT_TRUE(desk.inputs.empty());
  desk.monitors = {primary};
  EXPECT_TRUE(inject_on_single_monitor(desk, move));
  ASSERT_EQ(desk.inputs.size(), 1u);
  EXPECT_EQ(desk.inputs[0], input_records(move, primary));
}

}  // namespace
}  // namespace kv
