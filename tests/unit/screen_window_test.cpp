/*
 * Checks the screen-sharing logic in two directions plus the consent flow around it. A monitor is
 * shrunk by capture_size, placed in the viewer's client area by letterbox, and a client position
 * is turned by map_to_remote and absolute_x/absolute_y into a pixel of the virtual screen;
 * cursor_in_picture and draw_cursor_cross carry the pointer the other way. Window messages go
 * through command_for, whose ViewerInputState carries a pressed button or half a surrogate pair
 * from one message to the next, so the order of steps within a case matters. The monitor tests
 * drive choose_monitor with a real session and scripted answers.
 */
#include "screen/screen_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace kv {
namespace {

using Kind = WindowInput::Kind;

// The tighter side fills the client area, the other is scaled with truncation, and the spare space
// is halved, also with truncation. For 1184x691 and a 1600x900 picture the height is 1184 * 900 /
// 1600 = 666, the top bar is (691 - 666) / 2 = 12 and the bottom edge is 12 + 666 = 678.
TEST(Letterbox, Figures) {
  struct Case {
    std::int32_t cw, ch;
    std::uint32_t pw, ph;
    std::optional<Rect> rect;
  };
  // The right and bottom edges are exclusive, so an odd spare row goes to the lower bar: 12 rows
  // above and 13 below in the first case. A picture too flat for one row still gives a rectangle,
  // though an empty one; nullopt is kept for a side that is zero or negative.
  const std::vector<Case> cases = {
      {1184, 691, 1600, 900, Rect{0, 12, 1184, 678}},   // bars above and below
      {1184, 691, 1000, 1000, Rect{246, 0, 937, 691}},  // bars left and right
      {1600, 1000, 800, 450, Rect{0, 50, 1600, 950}},   // enlarged
      {1600, 900, 1600, 900, Rect{0, 0, 1600, 900}},
      {1183, 691, 1600, 900, Rect{0, 13, 1183, 678}},  // 665.4 rows: truncated
      {1, 1, 1600, 900, Rect{0, 0, 1, 0}},             // no whole row fits
      {0, 691, 1600, 900, std::nullopt},               // minimised
      {1184, 0, 1600, 900, std::nullopt},
      {-5, 10, 1600, 900, std::nullopt},
      {1184, 691, 0, 900, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letterbox(c.cw, c.ch, c.pw, c.ph), c.rect) << c.cw << "x" << c.ch;
}

// An offset is scaled by 65535 / (side - 1), so that the first pixel gives 0 and the last one
// 65535. At x = 592 this is 592 * 65535 / 1183 = 32795.2, and at y = 345 it is 333 * 65535 / 665 =
// 32816.8; both are truncated.
TEST(MapToRemote, CornersInsideAndBarsOutside) {
  const Rect r{0, 12, 1184, 678};
  struct Case {
    std::int32_t x, y;
    RemotePoint p;
  };
  // The edge values 1184 and 678 already count as outside because the rectangle's ends are
  // exclusive. An outside point must equal a default RemotePoint, coordinates included, not just
  // have inside unset.
  const std::vector<Case> cases = {
      {0, 12, {true, 0, 0}},
      {1183, 677, {true, 65535, 65535}},
      {592, 345, {true, 32795, 32816}},
      {0, 11, {}},
      {0, 678, {}},
      {1184, 12, {}},
      {-1, 100, {}},
      {100, -32768, {}},
  };
  // The one-pixel rectangle below is the case where side - 1 is 0, so the plain scaling formula
  // would divide by zero there.
  for (const auto& c : cases) EXPECT_EQ(map_to_remote(r, c.x, c.y), c.p) << c.x << "," << c.y;
  // A one-pixel picture has its only pixel at 0; an empty rectangle holds nothing.
  EXPECT_EQ(map_to_remote(Rect{5, 5, 6, 6}, 5, 5), (RemotePoint{true, 0, 0}));
  EXPECT_EQ(map_to_remote(Rect{}, 0, 0), RemotePoint{});
}

// The remote pixel a normalised position stands for, on a monitor `size` pixels wide.
std::int64_t remote_pixel(std::uint16_t v, std::int64_t size) { return (v * (size - 1) + 32767) / 65535; }

// Follows a click from the viewer to the remote desktop and back into monitor pixels. It guards
// against mixing up client, picture and virtual-screen coordinates, which would go unnoticed with
// a viewer as large as the monitor and a monitor at the origin.
TEST(MapToRemote, ResizedAndMaximisedViewersClickTheSameRemoteTarget) {
  // Pictures of a 1,600 x 900 monitor left of and above the primary, at every rung of the frame
  // ladder (smaller pictures of nearly the same aspect ratio). Targets are small remote
  // rectangles (a button, a close box in the corner); clicking at the middle of where a viewer of
  // any size draws one must land inside it on the remote monitor.
  const MonitorInfo monitor{-1600, -900, 0, 0, -1600, -900, 3520, 1980, 5};
  struct Target {
    std::int32_t x0, y0, x1, y1;  // monitor pixels, exclusive end
  };
  // The one-pixel targets in opposite corners are the strictest: any offset or scale error shows
  // there first. The others stand for ordinary controls at an edge and in the middle.
  const std::vector<Target> targets = {
      {0, 0, 1, 1}, {1570, 0, 1600, 30}, {790, 440, 830, 460}, {1599, 899, 1600, 900}};
  // The mix of shapes gives bars above and below (800x600), bars left and right (3000x900), and
  // both reduced and enlarged pictures.
  const std::vector<std::pair<std::int32_t, std::int32_t>> clients = {
      {1184, 691}, {1904, 1001}, {800, 600}, {3000, 900}, {1600, 900}, {2560, 1377}};
  for (std::size_t rung = 0; rung < frame_rungs.size(); ++rung)
    for (auto [cw, ch] : clients) {
      // The optional is dereferenced without a check because a 1600x900 monitor has positive
      // sides. The letterbox below relies on the same for its client sizes.
      const PictureSize size = *capture_size(1600, 900, rung);
      const Rect pic =
          *letterbox(cw, ch, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
      // A lower rung's picture has nearly the monitor's aspect ratio (its sides are rounded), so
      // each axis has its own scale.
      const double sx = static_cast<double>(pic.right - pic.left) / 1600;
      const double sy = static_cast<double>(pic.bottom - pic.top) / 900;
      for (const auto& t : targets) {
        // The target's middle as drawn, clamped to the last drawn pixel.
        const auto cx = std::min<std::int32_t>(pic.left + static_cast<std::int32_t>((t.x0 + t.x1) / 2.0 * sx),
                                               pic.right - 1);
        const auto cy = std::min<std::int32_t>(pic.top + static_cast<std::int32_t>((t.y0 + t.y1) / 2.0 * sy),
                                               pic.bottom - 1);
        // Worked for the target from 790 to 830 in a 1184-pixel-wide picture: its middle 810 is
        // drawn at 810 * 0.74 = 599, which maps to 599 * 65535 / 1183 = 33182. Of the monitor's
        // 1600 columns that is about column 809, inside the target.
        const auto p = map_to_remote(pic, cx, cy);
        ASSERT_TRUE(p.inside);
        // Through SendInput's absolute coordinates to a pixel of the virtual screen.
        const std::int64_t vx =
            remote_pixel(static_cast<std::uint16_t>(absolute_x(monitor, p.x)), monitor.virtual_width) +
            monitor.virtual_x;
        const std::int64_t vy =
            remote_pixel(static_cast<std::uint16_t>(absolute_y(monitor, p.y)), monitor.virtual_height) +
            monitor.virtual_y;
        // Downscaled viewers cannot resolve single remote pixels: allow the pixels one client pixel covers.
        const std::int64_t slack_x = sx < 1 ? static_cast<std::int64_t>(1 / sx) : 0;
        // The scale is inverted and truncated: at 0.74 one remote pixel is allowed on either side,
        // at 0.5 two. An enlarged or equal-sized picture gets no allowance.
        const std::int64_t slack_y = sy < 1 ? static_cast<std::int64_t>(1 / sy) : 0;
        EXPECT_GE(vx, monitor.left + t.x0 - slack_x)
            << "rung " << rung << " " << cw << "x" << ch << " target " << t.x0;
        EXPECT_LT(vx, monitor.left + t.x1 + slack_x)
            << "rung " << rung << " " << cw << "x" << ch << " target " << t.x0;
        EXPECT_GE(vy, monitor.top + t.y0 - slack_y)
            << "rung " << rung << " " << cw << "x" << ch << " target " << t.y0;
        EXPECT_LT(vy, monitor.top + t.y1 + slack_y)
            << "rung " << rung << " " << cw << "x" << ch << " target " << t.y0;
      }
      // The drawn corners are exactly the monitor's corners, whatever the viewer's size.
      const auto first = map_to_remote(pic, pic.left, pic.top);
      // The exclusive ends make right - 1 and bottom - 1 the last drawn pixels. They must map to
      // 65535, otherwise the far edge of the remote monitor could not be reached.
      const auto last = map_to_remote(pic, pic.right - 1, pic.bottom - 1);
      // No slack here, unlike for the targets. One normalised unit is about 0.05 of a pixel on
      // this 3520-pixel-wide virtual screen, so rounding to the nearest pixel in remote_pixel
      // still has to return the exact corner.
      EXPECT_EQ(
          remote_pixel(static_cast<std::uint16_t>(absolute_x(monitor, first.x)), monitor.virtual_width) +
              monitor.virtual_x,
          monitor.left);
      EXPECT_EQ(remote_pixel(static_cast<std::uint16_t>(absolute_x(monitor, last.x)), monitor.virtual_width) +
                    monitor.virtual_x,
                monitor.right - 1);
      EXPECT_EQ(
          remote_pixel(static_cast<std::uint16_t>(absolute_y(monitor, last.y)), monitor.virtual_height) +
              monitor.virtual_y,
          monitor.bottom - 1);
    }
}

// The wheel delta defaults to 0, so that button and move cases can leave it out.
WindowInput mouse(Kind kind, std::int32_t x, std::int32_t y, std::int32_t wheel = 0) {
  WindowInput in;
  in.kind = kind;
  in.x = x;
  in.y = y;
  in.wheel_delta = wheel;
  return in;
}

// A press by itself sends nothing; the release decides between click and drag. The limit of 200
// normalised units applies to each axis separately: 150 on both axes is about 212 along the
// diagonal and still a click, while 200 on one axis alone is a drag. A click is reported at the
// release point, a drag with both of its ends.
TEST(ViewerCommands, MouseMessages) {
  // A 65,536-pixel-wide picture so that client pixels are normalised units.
  const Rect pic{100, 100, 100 + 65536, 100 + 65536};
  struct Step {
    WindowInput in;
    std::optional<std::string> command;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // A press counts only when it lands inside the picture, and a release on a bar sends nothing
  // even after a valid press. The steps after a release check that moves flow again, which would
  // fail if the pressed state outlived the button.
  const std::vector<Case> cases = {
      {"move", {{mouse(Kind::mouse_move, 110, 120), "move 10 20"}}},
      {"move over a bar", {{mouse(Kind::mouse_move, 99, 120), std::nullopt}}},
      {"press and release 150 apart: a click at the release",
       {{mouse(Kind::left_down, 100, 100), std::nullopt}, {mouse(Kind::left_up, 250, 250), "click 150 150"}}},
      {"199 apart is still a click",
       {{mouse(Kind::left_down, 100, 100), std::nullopt}, {mouse(Kind::left_up, 299, 100), "click 199 0"}}},
      {"250 apart: a drag",
       {{mouse(Kind::left_down, 100, 100), std::nullopt},
        {mouse(Kind::left_up, 350, 120), "drag 0 0 250 20"}}},
      {"200 apart on one axis: a drag",
       {{mouse(Kind::left_down, 300, 300), std::nullopt},
        {mouse(Kind::left_up, 300, 100), "drag 200 200 200 0"}}},
      {"moves and right clicks are ignored while pressed",
       {{mouse(Kind::left_down, 100, 100), std::nullopt},
        {mouse(Kind::mouse_move, 120, 100), std::nullopt},
        {mouse(Kind::right_down, 120, 100), std::nullopt},
        {mouse(Kind::left_up, 120, 100), "click 20 0"},
        {mouse(Kind::mouse_move, 130, 100), "move 30 0"}}},
      {"press on a bar, release inside",
       {{mouse(Kind::left_down, 50, 100), std::nullopt},
        {mouse(Kind::mouse_move, 140, 100), "move 40 0"},  // no drag under way: moves still go
        {mouse(Kind::left_up, 150, 100), std::nullopt},
        {mouse(Kind::mouse_move, 150, 100), "move 50 0"}}},
      {"press inside, release on a bar",
       {{mouse(Kind::left_down, 150, 100), std::nullopt}, {mouse(Kind::left_up, 150, 99), std::nullopt}}},
      {"release without a press", {{mouse(Kind::left_up, 150, 150), std::nullopt}}},
      {"right", {{mouse(Kind::right_down, 101, 102), "right 1 2"}}},
      {"right on a bar", {{mouse(Kind::right_down, 0, 102), std::nullopt}}},
      {"wheel: one command whatever the delta",
       {{mouse(Kind::wheel, 105, 106, 360), "up 5 6"},
        {mouse(Kind::wheel, 105, 106, -120), "down 5 6"},
        {mouse(Kind::wheel, 105, 106, 0), std::nullopt},
        {mouse(Kind::wheel, 5, 106, 120), std::nullopt}}},
  };
  for (const auto& c : cases) {
    // Fresh for each case but shared by its steps: a press left over from an earlier case would
    // turn the next release into a click or drag.
    ViewerInputState state;
    for (const auto& s : c.steps) EXPECT_EQ(command_for(state, s.in, pic), s.command) << c.what;
  }
}

// The modifiers come in the order Ctrl, Shift, Alt, so key_down(9, false, true) is Shift+Tab.
WindowInput key_down(std::uint16_t code, bool ctrl = false, bool shift = false, bool alt = false) {
  WindowInput in;
  in.kind = Kind::key_down;
  in.key = code;
  in.ctrl = ctrl, in.shift = shift, in.alt = alt;
  return in;
}

// Keys are Windows virtual-key codes. Alt suppresses a command in the cases here, with or without
// Ctrl. Ctrl becomes "primary", and together with Shift "both", except for Ctrl+Shift+Z (90),
// which is sent as primary 89, that is Y, the other common shortcut for redo.
TEST(ViewerCommands, KeyRules) {
  struct Case {
    WindowInput in;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {key_down(13), "key Enter"},
      {key_down(13, false, true), "key Enter"},  // Shift is not passed on
      {key_down(8), "key Backspace"},
      {key_down(46), "key Delete"},
      {key_down(9), "key Tab"},
      {key_down(9, false, true), "shortcut shift 9"},
      {key_down(37, false, true), "shortcut shift 37"},
      {key_down(37, true), "shortcut primary 37"},
      {key_down(67, true), "shortcut primary 67"},
      {key_down(68, true), "shortcut primary 68"},  // the grammar refuses it later
      {key_down(90, true, true), "shortcut primary 89"},
      {key_down(37, true, true), "shortcut both 37"},
      {key_down(83, true, true), "shortcut both 83"},
      {key_down(37, false, false, true), std::nullopt},
      {key_down(67, true, false, true), std::nullopt},
      {key_down(65), std::nullopt},  // its character comes as WM_CHAR
      {key_down(65, false, true), std::nullopt},
      {key_down(36), std::nullopt},  // Home
  };
  for (const auto& c : cases) {
    ViewerInputState state;
    // The empty picture rectangle shows that keys do not depend on where the picture is drawn,
    // unlike mouse input.
    EXPECT_EQ(command_for(state, c.in, Rect{}), c.command) << c.in.key << c.in.ctrl << c.in.shift << c.in.alt;
  }
}

// Takes one UTF-16 code unit, not a whole character, so anything above U+FFFF needs two of these
// in a row. There is no Shift argument, as the unit already reflects it.
WindowInput unit(char16_t u, bool ctrl = false, bool alt = false) {
  WindowInput in;
  in.kind = Kind::char_unit;
  in.unit = u;
  in.ctrl = ctrl, in.alt = alt;
  return in;
}

// Units are joined into characters and sent as UTF-8. A high surrogate is held in the state until
// the next unit: 0xD83D followed by 0xDE00 gives U+1F600, the four bytes F0 9F 98 80. Ctrl alone
// suppresses the text, but Ctrl with Alt is how Windows reports AltGr, so the euro sign must get
// through.
TEST(ViewerCommands, CharacterRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<WindowInput, std::optional<std::string>>> steps;
  };
  // A broken pair costs the unit that breaks it as well: after a high surrogate the "a" is dropped
  // and only the following "b" is sent. A second high surrogate is different, since it starts a
  // new pair.
  const std::vector<Case> cases = {
      {"é", {{unit(0xE9), "text é"}}},
      {"a blank", {{unit(' '), "text  "}}},
      {"Ctrl held", {{unit(3, true), std::nullopt}}},
      {"AltGr", {{unit(0x20AC, true, true), "text €"}}},
      {"a surrogate pair is one text",
       {{unit(0xD83D), std::nullopt}, {unit(0xDE00), "text \xF0\x9F\x98\x80"}}},
      {"a lone low surrogate", {{unit(0xDE00), std::nullopt}, {unit('b'), "text b"}}},
      {"a high surrogate then a letter",
       {{unit(0xD83D), std::nullopt}, {unit('a'), std::nullopt}, {unit('b'), "text b"}}},
      {"two highs: the second replaces the first",
       {{unit(0xD83D), std::nullopt}, {unit(0xD83C), std::nullopt}, {unit(0xDF89), "text \xF0\x9F\x8E\x89"}}},
      // Control characters come out as text that the grammar refuses.
      {"Enter", {{unit('\r'), "text \r"}}},
  };
  for (const auto& c : cases) {
    ViewerInputState state;
    for (const auto& [in, command] : c.steps) EXPECT_EQ(command_for(state, in, Rect{}), command) << c.what;
  }
  // Ties the two halves together: command_for does no filtering of control characters, so the
  // parser has to reject the very string produced by the Enter case above.
  EXPECT_FALSE(parse_remote_input("text \r"));
}

// One scale serves both sides, the smallest of 1600 / width, 1000 / height and 1. For 1280x1024
// the height decides: 1280 * 1000 / 1024 = 1250. Halves are rounded up here, whereas letterbox
// truncates.
TEST(CaptureSize, NeverAbove1600By1000AndNeverEnlarged) {
  struct Case {
    std::int32_t w, h;
    std::optional<PictureSize> size;
  };
  // The largest 32-bit sides are included because multiplying them by 1600 or 1000 needs wider
  // arithmetic. A side may round to 0 for a very thin monitor, and the result still has a value;
  // nullopt means that an input side was not positive.
  const std::vector<Case> cases = {
      {3840, 2160, PictureSize{1600, 900}},
      {1280, 1024, PictureSize{1250, 1000}},
      {1024, 768, PictureSize{1024, 768}},
      {1600, 1000, PictureSize{1600, 1000}},
      {3200, 1999, PictureSize{1600, 1000}},  // 999.5 rounds away from zero
      {1, 5000, PictureSize{0, 1000}},        // 0.2 rounds to nothing
      // Exactly k + 0.5, which a floating-point scale puts a hair below and rounds down.
      {76, 1216, PictureSize{63, 1000}},      // 62.5
      {2280, 2432, PictureSize{938, 1000}},   // 937.5
      {3200, 2001, PictureSize{1599, 1000}},  // 1599.2: the height is the tighter side
      {2147483647, 2147483647, PictureSize{1000, 1000}},
      {0, 768, std::nullopt},
      {1024, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_size(c.w, c.h), c.size) << c.w << "x" << c.h;
    // Leaving out the rung must mean the same as asking for rung_top.
    EXPECT_EQ(capture_size(c.w, c.h, rung_top), c.size) << c.w << "x" << c.h;
  }
}

// The factor applies to the picture already fitted into 1600x1000, not to the monitor. At rung 3 a
// 1280x1024 monitor gives 1250 * 0.75 = 937.5, rounded to 938, by 1000 * 0.75 = 750.
TEST(CaptureSize, LowerRungsScaleTheFullPicture) {
  struct Case {
    std::int32_t w, h;
    std::size_t rung;
    PictureSize size;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1, {1600, 900}},
      {1920, 1080, 2, {1400, 788}},  // 787.5 rounds away from zero
      {1920, 1080, 3, {1200, 675}},
      {1920, 1080, 6, {1000, 563}},  // 562.5
      {1280, 1024, 3, {938, 750}},
      {1024, 768, 6, {640, 480}},
      {1, 1, 6, {1, 1}},
      {3840, 2160, rung_rate_floor, {1000, 563}},
      {1920, 1080, rung_floor, {800, 450}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture_size(c.w, c.h, c.rung), c.size) << c.w << "x" << c.h << " " << c.rung;
}

// The painted pixels of a picture: those whose bytes are the cursor colour.
std::vector<std::pair<int, int>> painted(const std::vector<std::uint8_t>& px, int w, int h) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding, four bytes to a pixel. The fourth byte takes no
      // part in the comparison below.
      const auto* p = &px[(y * w + x) * 4];
      if (p[0] == 50 && p[1] == 150 && p[2] == 255) out.emplace_back(x, y);
    }
  return out;
}

TEST(CursorCross, ThirteenByThirteenPlusClippedToThePicture) {
  constexpr int w = 20, h = 16;
  {
    // The filler 7 differs from the cursor's bytes, so untouched pixels are not counted, and it
    // makes a write to the fourth byte visible.
    std::vector<std::uint8_t> px(w * h * 4, 7);
    draw_cursor_cross(px, w, h, 10, 8);
    const auto p = painted(px, w, h);
    // Two arms of 13 pixels share the centre: 13 + 13 - 1 = 25. Each reaches 6 pixels from it,
    // hence rows 2 to 14 and columns 4 to 16.
    EXPECT_EQ(p.size(), 25u);
    for (auto [x, y] : p) EXPECT_TRUE((x == 10 && y >= 2 && y <= 14) || (y == 8 && x >= 4 && x <= 16));
    EXPECT_EQ(px[(8 * w + 10) * 4 + 3], 7);  // the fourth byte is left alone
  }
  {
    // At the top-left corner: a quarter cross.
    std::vector<std::uint8_t> px(w * h * 4, 0);
    draw_cursor_cross(px, w, h, 0, 0);
    const auto p = painted(px, w, h);
    // Each arm keeps its centre and 6 pixels on one side: 7 + 7 - 1 = 13.
    EXPECT_EQ(p.size(), 13u);
    for (auto [x, y] : p) EXPECT_TRUE(x == 0 || y == 0);
  }
  // A centre outside the picture can still show part of the cross. At x = -6 the tip of the
  // horizontal arm just reaches column 0, and at -7 nothing does. The centre (19, 15) is the last
  // pixel, so it leaves a quarter cross of 13.
  for (auto [cx, cy, n] :
       {std::tuple{-6, 5, 1}, std::tuple{-7, 5, 0}, std::tuple{19, 15, 13}, std::tuple{100, 100, 0}}) {
    std::vector<std::uint8_t> px(w * h * 4, 0);
    draw_cursor_cross(px, w, h, cx, cy);
    EXPECT_EQ(painted(px, w, h).size(), static_cast<std::size_t>(n)) << cx << "," << cy;
  }
}

// The offset from the monitor's corner is scaled by picture side / monitor side and truncated: x =
// -1 is column 3839, and 3839 * 1600 / 3840 = 1599.6 gives 1599. A pointer on another monitor is
// not clamped; it yields a point beyond the picture, and draw_cursor_cross does the clipping.
TEST(CursorCross, PointerPositionScaledIntoThePicture) {
  const MonitorInfo m{-3840, -2160, 0, 0, -3840, -2160, 5760, 3240, 3};
  const PictureSize size{1600, 900};
  EXPECT_EQ(cursor_in_picture(m, size, -3840, -2160), (PicturePoint{0, 0}));
  EXPECT_EQ(cursor_in_picture(m, size, -1, -1), (PicturePoint{1599, 899}));
  EXPECT_EQ(cursor_in_picture(m, size, -1920, -1080), (PicturePoint{800, 450}));
  EXPECT_EQ(cursor_in_picture(m, size, 100, -1080), (PicturePoint{1641, 450}));  // off the monitor
}

TEST(CursorCross, TheTechnicianClicksOnTheCrossAtEveryRung) {
  // The pointer's cross drawn into the picture at each rung, the picture letterboxed in the viewer:
  // a click on the cross's centre injects the pointer at the pointer's own position, within the
  // monitor pixels one picture pixel covers.
  const MonitorInfo m{-1920, 0, 0, 1080, -1920, 0, 3840, 1080, 9};
  // Two opposite corners, where the cross is cut to a quarter, the exact middle, a point near an
  // edge and one well inside.
  const std::vector<std::pair<std::int32_t, std::int32_t>> pointers = {
      {-1920, 0}, {-1, 1079}, {-960, 540}, {-1900, 20}, {-300, 1000}};
  for (std::size_t rung = 0; rung < frame_rungs.size(); ++rung) {
    const PictureSize size = *capture_size(1920, 1080, rung);
    const Rect pic = *letterbox(1184, 691, static_cast<std::uint32_t>(size.width),
                                static_cast<std::uint32_t>(size.height));
    for (auto [px, py] : pointers) {
      const PicturePoint c = cursor_in_picture(m, size, px, py);
      std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(size.width) * size.height * 4, 0);
      draw_cursor_cross(bgrx, size.width, size.height, c.x, c.y);
      const auto p = painted(bgrx, size.width, size.height);
      ASSERT_FALSE(p.empty()) << rung;
      // The centre: the pixel shared by the two arms.
      std::int64_t cx = -1, cy = -1;
      // Only the crossing point has three or more painted neighbours; a pixel along an arm has at
      // most two. The centre keeps three at an edge of the picture but only two in a corner, which
      // is why the corner falls back to the computed point below.
      for (auto [x, y] : p)
        if (std::count(p.begin(), p.end(), std::pair{x, y - 1}) +
                std::count(p.begin(), p.end(), std::pair{x - 1, y}) +
                std::count(p.begin(), p.end(), std::pair{x, y + 1}) +
                std::count(p.begin(), p.end(), std::pair{x + 1, y}) >=
            3)
          cx = x, cy = y;
      if (cx < 0)
        std::tie(cx, cy) = std::pair<std::int64_t, std::int64_t>{c.x, c.y};  // a corner's quarter cross
      // Where the viewer draws that picture pixel's middle.
      const auto dw = pic.right - pic.left, dh = pic.bottom - pic.top;
      // Doubling both terms gives the pixel's middle in whole numbers. With a 1600-pixel-wide
      // picture drawn 1184 wide, column 800 lands at 1601 * 1184 / 3200 = 592.
      const auto vx = static_cast<std::int32_t>(pic.left + (2 * cx + 1) * dw / (2 * size.width));
      const auto vy = static_cast<std::int32_t>(pic.top + (2 * cy + 1) * dh / (2 * size.height));
      const auto r = map_to_remote(pic, vx, vy);
      ASSERT_TRUE(r.inside);
      const std::int64_t ix =
          remote_pixel(static_cast<std::uint16_t>(absolute_x(m, r.x)), m.virtual_width) + m.virtual_x;
      const std::int64_t iy =
          remote_pixel(static_cast<std::uint16_t>(absolute_y(m, r.y)), m.virtual_height) + m.virtual_y;
      // One picture pixel and one client pixel, in monitor pixels.
      const std::int64_t slack = 1920 / size.width + 1920 / dw + 1;
      // For a picture 1600 wide drawn 1184 wide the slack is 1 + 1 + 1 = 3 monitor pixels; the
      // last 1 makes up for the truncated divisions. The vertical check reuses this horizontal
      // figure.
      EXPECT_LE(std::abs(ix - px), slack) << "rung " << rung << " pointer " << px << "," << py;
      EXPECT_LE(std::abs(iy - py), slack) << "rung " << rung << " pointer " << px << "," << py;
    }
  }
}

// Texts are compared in full, so a change of wording, of the non-ASCII signs or of a line break
// has to be made here too. With a single monitor an empty line stands where several monitors get
// the explanation of Yes, No and Cancel.
TEST(ScreenTexts, QuestionsTitlesAndBanner) {
  const MonitorInfo left{-1920, 0, 0, 1080, -1920, 0, 3840, 1080, 1};
  EXPECT_EQ(monitor_question_text(true, 1, 1, MonitorInfo{0, 0, 2560, 1440, 0, 0, 2560, 1440, 1}),
            "Consentire al computer abbinato di VEDERE E CONTROLLARE il desktop con mouse e tastiera?\n"
            "Monitor 1 di 1 · 2560 × 1440 · origine (0, 0)\n"
            "\n"
            "La tastiera agisce sulla finestra attiva anche su altri schermi. Chiudi i dati privati. "
            "Ferma interrompe il collegamento video.");
  EXPECT_EQ(monitor_question_text(false, 1, 2, left),
            "Consentire al computer abbinato di VEDERE il desktop senza controllo?\n"
            "Monitor 1 di 2 · 1920 × 1080 · origine (-1920, 0)\n"
            "Sì seleziona questo schermo. No passa al successivo. Annulla rifiuta.\n"
            "La tastiera agisce sulla finestra attiva anche su altri schermi. Chiudi i dati privati. "
            "Ferma interrompe il collegamento video.");
  EXPECT_EQ(viewer_title(true), "Kestrovaline · Desktop remoto · F12 termina");
  EXPECT_EQ(viewer_title(false), "Kestrovaline · Sola visione · F12 termina");
  EXPECT_EQ(banner_text(true), "CONTROLLO REMOTO ATTIVO · Ferma (F12)");
  EXPECT_EQ(banner_text(false), "SCHERMO CONDIVISO · Ferma (F12)");
  EXPECT_EQ(screen_unavailable_reason(screen_unavailable_error),
            "Desktop non disponibile · schermo non disponibile");
}

// Answers from a script and records what was asked; `on_ask` runs while a question is open.
class ScriptedQuestions final : public MonitorQuestions {
 public:
  std::vector<MonitorInfo> monitors, later;  // later: what the second enumeration finds (empty: the same)
  std::deque<MonitorAnswer> answers;
  bool consent = false;
  std::function<void()> on_ask;
  std::vector<std::string> asked_monitor, asked_consent;
  int enumerations = 0;

  std::vector<MonitorInfo> enumerate_monitors() override {
    // From the second call on, a non-empty `later` replaces the list, which imitates a layout that
    // changes while a question is open.
    return ++enumerations > 1 && !later.empty() ? later : monitors;
  }
  MonitorAnswer ask_monitor(const std::string& text) override {
    asked_monitor.push_back(text);
    // Runs after the text is recorded and before an answer is taken, so what it does to the
    // session happens while the question is still unanswered.
    if (on_ask) on_ask();
    // A script that runs out counts as a refusal, so a surplus question cannot select a monitor.
    if (answers.empty()) return MonitorAnswer::cancel;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ask_consent(const std::string& text) override {
    asked_consent.push_back(text);
    if (on_ask) on_ask();
    return consent;
  }
};

// The monitors are handed over as a, b, c, but b has the smallest left edge, so the questions must
// come in the order b, a, c. No moves on to the next monitor, and No to the last one refuses.
TEST(ChooseMonitor, WalksTheMonitorsLeftToRight) {
  const MonitorInfo a{0, 0, 1920, 1080, -1920, 0, 5760, 1080, 1},
      b{-1920, 0, 0, 1080, -1920, 0, 5760, 1080, 2}, c{1920, 0, 3840, 1080, -1920, 0, 5760, 1080, 3};
  using A = MonitorAnswer;
  struct Case {
    const char* what;
    std::deque<A> answers;
    std::optional<MonitorInfo> chosen;
    std::size_t questions;
  };
  const std::vector<Case> cases = {
      {"No, No, No refuses", {A::no, A::no, A::no}, std::nullopt, 3},
      {"No, Yes: the second from the left", {A::no, A::yes}, a, 2},
      {"Yes: the leftmost", {A::yes}, b, 1},
      {"Cancel refuses", {A::no, A::cancel}, std::nullopt, 2},
  };
  ManualClock clock;
  for (const auto& cs : cases) {
    // A new session for each case, since choose_monitor works on the session's state. Its third
    // argument must agree with the control flag in the expected question text: true here, false in
    // the single-monitor test.
    auto s = new_screen_session(1, true, true, clock);
    ScriptedQuestions q;
    q.monitors = {a, b, c};
    q.answers = cs.answers;
    auto r = choose_monitor(*s, q);
    // The result has two layers: the outer one reports failure, the inner optional a refusal. A
    // user who says No is therefore a success holding nullopt.
    ASSERT_TRUE(r) << cs.what;
    EXPECT_EQ(*r, cs.chosen) << cs.what;
    EXPECT_EQ(q.asked_monitor.size(), cs.questions) << cs.what;
    EXPECT_TRUE(q.asked_consent.empty());
  }
  auto s = new_screen_session(1, true, true, clock);
  ScriptedQuestions q;
  q.monitors = {a, b, c};
  q.answers = {A::no, A::no};
  choose_monitor(*s, q);
  // The number in the text is the place in the left-to-right order, not in the enumeration: a is
  // listed first but asked as 2 of 3.
  EXPECT_EQ(q.asked_monitor[1], monitor_question_text(true, 2, 3, a));
}

// With one monitor there is nothing to step through, so ask_consent is used and ask_monitor must
// stay unused.
TEST(ChooseMonitor, OneMonitorIsAYesNoConsent) {
  const MonitorInfo only{0, 0, 1024, 768, 0, 0, 1024, 768, 1};
  ManualClock clock;
  for (bool yes : {true, false}) {
    auto s = new_screen_session(1, true, false, clock);
    ScriptedQuestions q;
    q.monitors = {only};
    q.consent = yes;
    auto r = choose_monitor(*s, q);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, yes ? std::optional(only) : std::nullopt);
    EXPECT_EQ(q.asked_consent, (std::vector<std::string>{monitor_question_text(false, 1, 1, only)}));
    EXPECT_TRUE(q.asked_monitor.empty());
  }
}

// An empty enumeration is an error, not_found, while a session that has ended or a changed layout
// gives the same nullopt as a refusal.
TEST(ChooseMonitor, NoMonitorAClosedSessionOrAChangedLayout) {
  const MonitorInfo one{0, 0, 1024, 768, 0, 0, 1024, 768, 1};
  ManualClock clock;
  {
    auto s = new_screen_session(1, true, false, clock);
    ScriptedQuestions q;
    auto r = choose_monitor(*s, q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
  }
  {
    // Closed before asking: nothing is asked.
    auto s = new_screen_session(1, true, false, clock);
    close_screen(*s, screen_reason_remote_end);
    ScriptedQuestions q;
    q.monitors = {one};
    q.consent = true;
    EXPECT_EQ(*choose_monitor(*s, q), std::nullopt);
    EXPECT_TRUE(q.asked_consent.empty());
  }
  {
    // The technician gave up while the question was open: a later Yes opens nothing.
    auto s = new_screen_session(1, true, false, clock);
    ScriptedQuestions q;
    q.monitors = {one};
    q.consent = true;
    // Closes the session from inside ask_consent, which then still returns true. The session must
    // therefore be checked again after the answer, not only before the question.
    q.on_ask = [&] { close_screen(*s, screen_reason_remote_end); };
    EXPECT_EQ(*choose_monitor(*s, q), std::nullopt);
  }
  {
    // The resolution changed between the question and the answer.
    auto s = new_screen_session(1, true, false, clock);
    ScriptedQuestions q;
    q.monitors = {one};
    // Choosing needs a second enumeration after the answer: consent was given for a 1024x768
    // screen, and that monitor is no longer in the new list.
    q.later = {MonitorInfo{0, 0, 800, 600, 0, 0, 800, 600, 1}};
    q.consent = true;
    EXPECT_EQ(*choose_monitor(*s, q), std::nullopt);
  }
}

}  // namespace
}  // namespace kv
