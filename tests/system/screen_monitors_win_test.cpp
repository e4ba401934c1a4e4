// Two monitors for real (Xephyr with two Xinerama heads, started by screen_two_monitors.sh): the
// enumeration in order, injection on the second monitor, and the monitor questions of a sharing.
// Not part of the unit binary: it needs that display and fails without it.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <thread>

#include "app/desk_win.h"
#include "base/clock.h"
#include "screen/screen.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"
#include "support/dialog_driver_win.h"
#include "support/pattern_window_win.h"

namespace kv {
namespace {

using kvtest::poll;
using std::chrono::seconds;

// UTF-8 bytes, where C2 B7 is the middle dot. Both questions of one sharing carry this same title,
// so the tests tell them apart by their text and order.
const std::string box_title = "Kestrovaline \xC2\xB7 Seleziona monitor";

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the enumeration, so that the rectangles come in real pixels and not scaled ones.
    // The setting belongs to the calling thread alone.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    monitors = win32::enumerate_monitors();
    // A fatal failure here keeps the test body from running, so the tests may index monitors[1]
    // without a check of their own.
    ASSERT_EQ(monitors.size(), 2u) << "needs the two-head display of screen_two_monitors.sh";
  }
  std::vector<MonitorInfo> monitors;
};

TEST_F(TwoMonitors, AreListedLeftToRight) {
  EXPECT_EQ((std::array{monitors[0].left, monitors[0].top, monitors[0].right, monitors[0].bottom}),
            (std::array{0, 0, 1280, 800}));
  // Right and bottom lie one past the last pixel: 2304 - 1280 = 1024 wide, 768 high.
  EXPECT_EQ((std::array{monitors[1].left, monitors[1].top, monitors[1].right, monitors[1].bottom}),
            (std::array{1280, 0, 2304, 768}));
  for (const MonitorInfo& m : monitors) {
    // Both entries carry the same virtual screen, the box around the two heads: 1280 + 1024 = 2304
    // wide and max(800, 768) = 800 high.
    EXPECT_EQ(m.virtual_x, 0);
    EXPECT_EQ(m.virtual_width, 2304);
    EXPECT_EQ(m.virtual_height, 800);
  }
  EXPECT_NE(monitors[0].handle, monitors[1].handle);
}

// Parses the text command, maps it onto monitor m and sends the records. False when the command
// does not parse or the sending fails.
bool inject(const std::string& command, const MonitorInfo& m) {
  auto event = parse_remote_input(command);
  return event && win32::send_input(input_records(*event, m));
}

TEST_F(TwoMonitors, InjectionOnTheSecondLandsThere) {
  const MonitorInfo& second = monitors[1];
  // Its corners: the first and the last pixel of the second monitor, not of the virtual screen.
  struct Case {
    const char* command;
    int x, y;
  } cases[] = {{"move 0 0", 1280, 0}, {"move 65535 65535", 2303, 767}};
  for (const Case& c : cases) {
    ASSERT_TRUE(inject(c.command, second)) << c.command;
    // Declared outside the lambda, so that the failure message can print where the cursor was last
    // seen.
    POINT p{};
    ASSERT_TRUE(poll(seconds(2),
                     [&] {
                       GetCursorPos(&p);
                       return p.x == c.x && p.y == c.y;
                     }))
        << c.command << " landed at " << p.x << "," << p.y;
  }
  // A click in the middle of the second monitor reaches the window there.
  kvtest::PatternWindow target(1280 + 312, 284, 400, 200, {});
  ASSERT_TRUE(target.hwnd());
  // 32768 of 65535 is the middle: 32768 * 1023 / 65535 is about 511 across and 32768 * 767 / 65535
  // about 383 down, counted from the monitor's own corner.
  ASSERT_TRUE(inject("click 32768 32768", second));
  ASSERT_TRUE(target.wait_for_clicks(1));
  // In the window's coordinates the click is at 1791 - 1592 = 199 and 383 - 284 = 99. One pixel
  // either way is left for rounding.
  EXPECT_NEAR(target.clicks()[0].x, 1280 + 511 - (1280 + 312), 1);
  EXPECT_NEAR(target.clicks()[0].y, 383 - 284, 1);
}

class ScreenThread {
 public:
  explicit ScreenThread(std::shared_ptr<ScreenSession> s)
      : session_(s), thread_([this, s] {
          win32::run_screen_thread(s, windows_desk());
          done_ = true;
        }) {}
  // Runs also when an ASSERT leaves the test early. The session is closed first, because the join
  // would otherwise wait for a sharing that nobody ends, and a thread still joinable at its
  // destruction terminates the program.
  ~ScreenThread() {
    close_screen(*session_, "test over");
    thread_.join();
  }
  bool wait_done() {
    return poll(seconds(20), [&] { return done_.load(); });
  }

 private:
  std::shared_ptr<ScreenSession> session_;
  std::atomic<bool> done_{false};
  // Must stay the last member: the thread starts as soon as it is constructed and writes done_,
  // which has to be initialised by then.
  std::thread thread_;
};

// The expected text for monitor n, counted from 1. For the second it reads "Monitor 2 di 2", 1024
// × 768, origin (1280, 0).
std::string question(int n, const MonitorInfo& m) {
  return "Consentire al computer abbinato di VEDERE E CONTROLLARE il desktop con mouse e "
         "tastiera?\nMonitor " +
         std::to_string(n) + " di 2 \xC2\xB7 " + std::to_string(m.right - m.left) + " \xC3\x97 " +
         std::to_string(m.bottom - m.top) + " \xC2\xB7 origine (" + std::to_string(m.left) + ", " +
         std::to_string(m.top) +
         ")\nS\xC3\xAC seleziona questo schermo. No passa al successivo. Annulla rifiuta.\nLa tastiera "
         "agisce "
         "sulla finestra attiva anche su altri schermi. Chiudi i dati privati. Ferma interrompe il "
         "collegamento "
         "video.";
}

TEST_F(TwoMonitors, NoThenYesSharesTheSecondWithTheBannerInsideItsCorner) {
  auto session = new_screen_session(u128{3}, true, true, system_clock());
  ScreenThread thread(session);
  for (int n = 1; n <= 2; ++n) {
    HWND box = kvtest::wait_for_dialog(box_title);
    ASSERT_TRUE(box) << "box " << n;
    EXPECT_EQ(kvtest::message_box_text(box), question(n, monitors[n - 1]));
    EXPECT_TRUE(kvtest::has_visible_button(box, IDYES));
    EXPECT_TRUE(kvtest::has_visible_button(box, IDNO));
    EXPECT_TRUE(kvtest::has_visible_button(box, IDCANCEL));
    // With Cancel as the default button, a stray Enter refuses instead of sharing.
    EXPECT_EQ(kvtest::default_push_button_id(box), IDCANCEL);
    kvtest::click_button(box, n == 1 ? IDNO : IDYES);
    // The next question has the same title, so the old box must be gone before the search starts
    // again, or it could be found twice.
    ASSERT_TRUE(poll(seconds(10), [&] { return !IsWindow(box); }));
  }
  HWND banner = nullptr;
  ASSERT_TRUE(poll(seconds(10), [&] {
    banner = FindWindowW(L"KestrovalineScreen11", L"Kestrovaline");
    return banner && IsWindowVisible(banner);
  }));
  RECT r{};
  GetWindowRect(banner, &r);
  // 12 pixels in from the second monitor's top left corner: 1280 + 12 = 1292 and 0 + 12 = 12. The
  // banner itself is 395 x 42.
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
            (std::array<LONG, 4>{1292, 12, 1292 + 395, 12 + 42}));
  EXPECT_EQ(kvtest::window_text(GetDlgItem(banner, 1)), "CONTROLLO REMOTO ATTIVO \xC2\xB7 Ferma (F12)");
  EXPECT_EQ(session->monitor(), monitors[1]);
  EXPECT_TRUE(session->active());
  // Posted, not sent: the button belongs to the screen thread, and the test must not block until
  // the click has been handled.
  PostMessageW(GetDlgItem(banner, 1), BM_CLICK, 0, 0);
  ASSERT_TRUE(thread.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
}

TEST_F(TwoMonitors, EnterChoosesCancelAndRefuses) {
  auto session = new_screen_session(u128{4}, true, false, system_clock());
  ScreenThread thread(session);
  HWND box = kvtest::wait_for_dialog(box_title);
  ASSERT_TRUE(box);
  kvtest::press_enter(box);
  ASSERT_TRUE(thread.wait_done());
  EXPECT_FALSE(session->active());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
  EXPECT_FALSE(kvtest::wait_for_dialog(box_title, 0, std::chrono::milliseconds(500)))
      << "no second question after Cancel";
}

// A No on the last monitor does not go round to the first again: the thread ends after two
// questions.
TEST_F(TwoMonitors, NoOnEveryMonitorRefuses) {
  auto session = new_screen_session(u128{5}, true, true, system_clock());
  ScreenThread thread(session);
  for (int n = 1; n <= 2; ++n) {
    HWND box = kvtest::wait_for_dialog(box_title);
    ASSERT_TRUE(box) << "box " << n;
    kvtest::click_button(box, IDNO);
    ASSERT_TRUE(poll(seconds(10), [&] { return !IsWindow(box); }));
  }
  ASSERT_TRUE(thread.wait_done());
  EXPECT_FALSE(session->active());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
}

}  // namespace
}  // namespace kv
