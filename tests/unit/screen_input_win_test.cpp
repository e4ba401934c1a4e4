// Monitors, SendInput and GDI capture for real, under Wine on the test's display: the pointer lands
// on the mapped pixel, a click and typed text reach the window there, and a capture of a window of
// known colours gives those colours back through the JPEG, with the cross where the pointer is.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>

#include "jpeg/jpeg.h"
#include "screen/input.h"
#include "screen/screen_win.h"
#include "support/dialog_driver_win.h"
#include "support/pattern_window_win.h"

namespace kv {
namespace {

using kvtest::PatternWindow;

// Sends one command on the monitor through the real injection path.
bool inject(const std::string& command, const MonitorInfo& m) {
  auto event = parse_remote_input(command);
  if (!event) return false;
  return win32::send_input(input_records(*event, m));
}

// Where Windows puts the pointer for absolute coordinate v over a virtual screen of `size` pixels
// starting at `origin`: v * size / 65,536.
int pixel_of(int origin, int size, int v) {
  return origin + static_cast<int>(std::int64_t{v} * size / 65536);
}

// Normalised coordinate for pixel p of the monitor (the inverse of pixel_of, rounded up so that the
// pixel survives the truncation of the mapping).
int norm_of(int p, int size) { return static_cast<int>((std::int64_t{p} * 65535 + size - 2) / (size - 1)); }

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

class ScreenWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
    monitors = win32::enumerate_monitors();
    ASSERT_FALSE(monitors.empty());
  }
  std::vector<MonitorInfo> monitors;
};

TEST_F(ScreenWine, MonitorsMatchTheSystemMetrics) {
  ASSERT_EQ(monitors.size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
  for (const MonitorInfo& m : monitors) {
    EXPECT_LT(m.left, m.right);
    EXPECT_LT(m.top, m.bottom);
    EXPECT_EQ(m.virtual_width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(m.virtual_height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_NE(m.handle, 0u);
  }
  // A second enumeration names the same monitors, so a chosen one is recognised again.
  EXPECT_EQ(win32::enumerate_monitors(), monitors);
}

TEST_F(ScreenWine, PointerLandsOnTheMappedPixel) {
  const MonitorInfo& m = monitors.front();
  const int w = m.right - m.left, h = m.bottom - m.top;
  struct Case {
    int x, y;
  } cases[] = {{0, 0}, {30000, 20000}, {65535, 65535}, {12345, 54321}};
  for (const Case& c : cases) {
    const std::string command = "move " + std::to_string(c.x) + " " + std::to_string(c.y);
    ASSERT_TRUE(inject(command, m)) << command;
    // On the only monitor the absolute coordinates are the normalised ones.
    EXPECT_EQ(absolute_x(m, static_cast<std::uint16_t>(c.x)), c.x);
    const POINT want{pixel_of(m.left, w, c.x), pixel_of(m.top, h, c.y)};
    ASSERT_TRUE(kvtest::poll(std::chrono::seconds(2),
                             [&] {
                               const POINT p = cursor();
                               return p.x == want.x && p.y == want.y;
                             }))
        << command << " wanted " << want.x << "," << want.y << " got " << cursor().x << "," << cursor().y;
  }
}

TEST_F(ScreenWine, ClickAndTextReachTheWindowAtThatPoint) {
  const MonitorInfo& m = monitors.front();
  const int w = m.right - m.left, h = m.bottom - m.top;
  PatternWindow target(m.left + 200, m.top + 150, 300, 200, {});
  ASSERT_TRUE(target.hwnd());
  const int px = m.left + 200 + 120, py = m.top + 150 + 80;
  const std::string click =
      "click " + std::to_string(norm_of(px - m.left, w)) + " " + std::to_string(norm_of(py - m.top, h));
  ASSERT_TRUE(inject(click, m));
  ASSERT_TRUE(target.wait_for_clicks(1)) << click;
  EXPECT_NEAR(target.clicks()[0].x, 120, 1);
  EXPECT_NEAR(target.clicks()[0].y, 80, 1);

  // The click made it the active window: typed text arrives there, surrogate pairs included.
  ASSERT_TRUE(inject("text a b\xC3\xA9\xF0\x9F\x98\x80", m));
  EXPECT_TRUE(target.wait_for_text("a b\xC3\xA9\xF0\x9F\x98\x80")) << target.typed();
}

// Solid blocks that survive 4:2:0 and the quantisation: compare block centres with a tolerance.
void expect_colour(const std::vector<std::uint8_t>& bgrx, std::uint32_t width, int x, int y, int r, int g,
                   int b, int tolerance, const char* what) {
  const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  EXPECT_NEAR(bgrx[i + 2], r, tolerance) << what << " at " << x << "," << y;
  EXPECT_NEAR(bgrx[i + 1], g, tolerance) << what << " at " << x << "," << y;
  EXPECT_NEAR(bgrx[i + 0], b, tolerance) << what << " at " << x << "," << y;
}

TEST_F(ScreenWine, CaptureGivesTheColoursBackWithTheCursorCross) {
  const MonitorInfo& m = monitors.front();
  const int ox = 100, oy = 80;
  PatternWindow pattern(m.left + ox, m.top + oy, 640, 240,
                        {{{0, 0, 160, 240}, RGB(220, 30, 30)},
                         {{160, 0, 320, 240}, RGB(30, 200, 40)},
                         {{320, 0, 480, 240}, RGB(20, 40, 210)},
                         {{480, 0, 640, 240}, RGB(0, 0, 0)}});
  ASSERT_TRUE(pattern.hwnd());
  // The pointer sits in the middle of the black block.
  const int cx = ox + 560, cy = oy + 120;
  ASSERT_TRUE(SetCursorPos(m.left + cx, m.top + cy));
  Sleep(300);  // let the window paint and the pointer settle

  // The raw picture: this display is smaller than 1,600 × 1,000, so it is not scaled, and the cross
  // is exactly a 13 × 13 plus of the mark colour centred on the pointer.
  auto raw = win32::grab_monitor(m);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_EQ(raw->width, m.right - m.left);
  ASSERT_EQ(raw->height, m.bottom - m.top);
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(raw->width) + x) * 4;
    return std::array<int, 3>{raw->bgrx[i], raw->bgrx[i + 1], raw->bgrx[i + 2]};
  };
  const std::array<int, 3> mark{50, 150, 255}, black{0, 0, 0};
  for (int i = -6; i <= 6; ++i) {
    EXPECT_EQ(at(cx + i, cy), mark) << "horizontal arm " << i;
    EXPECT_EQ(at(cx, cy + i), mark) << "vertical arm " << i;
  }
  EXPECT_EQ(at(cx + 7, cy), black);
  EXPECT_EQ(at(cx, cy - 7), black);
  EXPECT_EQ(at(cx + 1, cy + 1), black);

  // Through the JPEG: the blocks keep their colours; the cross stays bright against the black.
  auto jpeg = win32::capture_frame(m);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_LE(jpeg->size(), 900000u);
  std::vector<std::uint8_t> pixels;
  auto header = jpeg::decode_bgrx(*jpeg, jpeg::Limits{}, pixels);
  ASSERT_TRUE(header);
  ASSERT_EQ(header->width, static_cast<std::uint32_t>(raw->width));
  ASSERT_EQ(header->height, static_cast<std::uint32_t>(raw->height));
  expect_colour(pixels, header->width, ox + 80, oy + 180, 220, 30, 30, 24, "red block");
  expect_colour(pixels, header->width, ox + 240, oy + 180, 30, 200, 40, 24, "green block");
  expect_colour(pixels, header->width, ox + 400, oy + 180, 20, 40, 210, 24, "blue block");
  expect_colour(pixels, header->width, cx + 30, cy + 30, 0, 0, 0, 16, "black block");
  const std::size_t arm = (static_cast<std::size_t>(cy) * header->width + cx + 4) * 4;
  EXPECT_GT(pixels[arm + 2], 150) << "red of the cross arm";
  EXPECT_GT(pixels[arm + 2], pixels[arm + 0] + 60) << "the arm is orange, not grey";
}

TEST_F(ScreenWine, CaptureRefusesAMonitorThatIsNotThereAnyMore) {
  MonitorInfo moved = monitors.front();
  moved.right += 1;  // a resolution change
  auto a = win32::capture_frame(moved);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "schermo non disponibile");
  MonitorInfo other = monitors.front();
  other.handle += 1;
  EXPECT_FALSE(win32::capture_frame(other));
}

}  // namespace
}  // namespace kv
