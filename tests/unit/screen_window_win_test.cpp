// The screen windows for real, under Wine on the test's display: the viewer draws a received frame
// letterboxed (read back from the screen), turns mouse, key and character messages into commands
// and keeps clicking the same remote pixel after it is resized or maximised; the sharing side asks,
// opens the banner with its button, sends frames, and ends on the button or on F12 held anywhere.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desk_win.h"
#include "base/clock.h"
#include "base/handle_win.h"
#include "screen/screen.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"
#include "support/dialog_driver_win.h"
#include "support/fake_desk.h"
#include "support/pattern_window_win.h"

namespace kv {
namespace {

using kvtest::poll;
using std::chrono::seconds;

// Under Wine without a window manager, destroying a top-level window takes about 2 s; a loaded
// machine takes longer. A generous wait for a window to end, not a measure of speed.
constexpr auto window_end_limit = seconds(15);

// The peer session's side of the channel: records what is sent, hands out queued chunks.
class RecordingLink final : public MessageLink {
 public:
  Status send_text(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  Status send_bytes(std::span<const std::uint8_t> bytes) override {
    sent_bytes += bytes.size();
    return {};
  }
  Result<std::vector<std::uint8_t>> receive_bytes() override {
    if (incoming.empty()) return fail(ErrorKind::end_of_input);
    auto b = std::move(incoming.front());
    incoming.pop_front();
    return b;
  }
  std::vector<std::string> lines;
  std::size_t sent_bytes = 0;
  std::deque<std::vector<std::uint8_t>> incoming;
};

// A desk whose screen thread is the real one (the desk joins it when it goes away).
class RealScreenDesk {
 public:
  RealScreenDesk() {
    desk.screen_thread = [this](std::shared_ptr<ScreenSession> s) {
      win32::run_screen_thread(std::move(s), windows_desk());  // the real boxes
      finished_ = true;
    };
  }
  // True once the screen thread has returned.
  bool done() const { return finished_.load(); }
  bool wait_done() const {
    return poll(window_end_limit, [&] { return done(); });
  }

 private:
  std::atomic<bool> finished_{false};  // before the desk, which joins the thread that sets it

 public:
  kvtest::FakeDesk desk;
};

// 640 × 400 in four solid quadrants.
constexpr std::uint32_t pic_w = 640, pic_h = 400;
struct Quadrant {
  int x, y;
  std::array<int, 3> rgb;
};
constexpr Quadrant quadrants[] = {{160, 100, {230, 40, 40}},
                                  {480, 100, {40, 200, 60}},
                                  {160, 300, {40, 60, 220}},
                                  {480, 300, {240, 240, 240}}};

std::vector<std::uint8_t> pattern_jpeg() {
  std::vector<std::uint8_t> bgrx(pic_w * pic_h * 4);
  for (std::uint32_t y = 0; y < pic_h; ++y)
    for (std::uint32_t x = 0; x < pic_w; ++x) {
      const Quadrant& q = quadrants[(y >= pic_h / 2 ? 2 : 0) + (x >= pic_w / 2 ? 1 : 0)];
      std::uint8_t* p = &bgrx[(y * pic_w + x) * 4];
      p[0] = static_cast<std::uint8_t>(q.rgb[2]);
      p[1] = static_cast<std::uint8_t>(q.rgb[1]);
      p[2] = static_cast<std::uint8_t>(q.rgb[0]);
    }
  auto jpeg = encode_frame(bgrx.data(), pic_w, pic_h, pic_w * 4);
  if (!jpeg) fatal("test pattern does not encode");
  return *jpeg;
}

HWND find_screen_window(const std::string& title) {
  HWND found = nullptr;
  poll(seconds(10), [&] {
    HWND h = FindWindowW(L"KestrovalineScreen11", nullptr);
    for (; h; h = FindWindowExW(nullptr, h, L"KestrovalineScreen11", nullptr))
      if (kvtest::window_text(h) == title && IsWindowVisible(h)) break;
    found = h;
    return found != nullptr;
  });
  return found;
}

class ViewerWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  }
  void open(bool control) {
    session = new_screen_session(u128{7}, false, control, system_clock());
    ASSERT_TRUE(handle_screen_payload(session, "OK", link, screen.desk));
    window = find_screen_window(std::string(viewer_title(control)));
    ASSERT_TRUE(window);
  }
  // Hands frame n to the session as the session loop would; false when the session refuses it.
  bool deliver_frame(std::uint64_t n) {
    const std::vector<std::uint8_t> jpeg = pattern_jpeg();
    for (std::size_t at = 0; at < jpeg.size(); at += frame_chunk_size)
      link.incoming.emplace_back(jpeg.begin() + at,
                                 jpeg.begin() + std::min(jpeg.size(), at + frame_chunk_size));
    return handle_screen_payload(session, "F " + std::to_string(n) + " " + std::to_string(jpeg.size()), link,
                                 screen.desk)
        .has_value();
  }
  // Delivers frame n and waits until the viewer has drawn and acknowledged it.
  void show_frame(std::uint64_t n) {
    ASSERT_TRUE(deliver_frame(n));
    const std::string ack = "D 7 A " + std::to_string(n);
    ASSERT_TRUE(poll(seconds(5),
                     [&] {
                       pump();
                       return std::find(link.lines.begin(), link.lines.end(), ack) != link.lines.end();
                     }))
        << "no " << ack;
    link.lines.clear();
  }
  void pump() { ASSERT_TRUE(pump_screen(*session, link)); }
  // The lines queued after a message has been handled (posted messages are handled in order, so a
  // posted marker that has been seen means everything before it was too).
  std::vector<std::string> lines_after(std::chrono::milliseconds settle = std::chrono::milliseconds(200)) {
    Sleep(static_cast<DWORD>(settle.count()));
    link.lines.clear();
    EXPECT_TRUE(pump_screen(*session, link));
    return link.lines;
  }
  Rect client_picture_rect() {
    RECT c{};
    GetClientRect(window, &c);
    auto r = letterbox(c.right, c.bottom, pic_w, pic_h);
    EXPECT_TRUE(r);
    return r.value_or(Rect{});
  }
  // The client point at the centre of picture pixel (px, py) as drawn now.
  POINT client_point_of(int px, int py) {
    const Rect r = client_picture_rect();
    const double sx = double(r.right - r.left) / pic_w, sy = double(r.bottom - r.top) / pic_h;
    return {r.left + static_cast<int>((px + 0.5) * sx), r.top + static_cast<int>((py + 0.5) * sy)};
  }
  void post_click(POINT p) {
    const LPARAM lp = MAKELPARAM(p.x, p.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(window, WM_LBUTTONUP, 0, lp);
  }
  // The pixel a "click x y" lands on when the sharing side has one monitor as large as the picture:
  // its absolute coordinates are x and y themselves, which Windows turns into x * width / 65,536.
  static std::pair<int, int> remote_pixel(const std::string& line) {
    unsigned x = 0, y = 0;
    if (std::sscanf(line.c_str(), "D 7 I %*u click %u %u", &x, &y) != 2) return {-1, -1};
    return {static_cast<int>(x * pic_w / 65536), static_cast<int>(y * pic_h / 65536)};
  }
  // The window sees the closed session on its next tick and ends; the desk joins its thread.
  void TearDown() override {
    if (session) close_screen(*session, "test over");
  }

  RecordingLink link;
  RealScreenDesk screen;
  std::shared_ptr<ScreenSession> session;
  HWND window = nullptr;
};

std::array<int, 3> screen_pixel(HWND w, int x, int y) {
  POINT p{x, y};
  ClientToScreen(w, &p);
  const COLORREF c = GetPixel(WindowDc(nullptr).get(), p.x, p.y);
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST_F(ViewerWine, DrawsTheFrameLetterboxedAndClicksTheSameRemotePixelAfterResizing) {
  open(true);
  show_frame(1);

  // Read back from the screen: the quadrants where the letterbox puts them, black bars beside.
  const Rect r = client_picture_rect();
  RECT c{};
  GetClientRect(window, &c);
  ASSERT_TRUE(r.left > 0 || r.top > 0) << "the client area has the picture's shape; no bar to check";
  for (const Quadrant& q : quadrants) {
    const POINT p = client_point_of(q.x, q.y);
    expect_near(screen_pixel(window, p.x, p.y), q.rgb, 24, "quadrant at " + std::to_string(q.x));
  }
  if (r.left > 0) expect_near(screen_pixel(window, r.left / 2, c.bottom / 2), {0, 0, 0}, 0, "left bar");
  if (r.top > 0) expect_near(screen_pixel(window, c.right / 2, r.top / 2), {0, 0, 0}, 0, "top bar");

  // A click on picture pixel (100, 300) names that pixel; so does the same pixel after the
  // window is resized to another shape and after it is maximised.
  const auto click_names = [&](const char* when) {
    post_click(client_point_of(100, 300));
    const std::vector<std::string> lines = lines_after();
    ASSERT_EQ(lines.size(), 1u) << when;
    EXPECT_EQ(remote_pixel(lines[0]), std::make_pair(100, 300)) << when << ": " << lines[0];
  };
  click_names("as opened");
  SetWindowPos(window, nullptr, 0, 0, 700, 720, SWP_NOMOVE | SWP_NOZORDER);
  show_frame(2);  // drawn at the new size
  click_names("resized");
  ShowWindow(window, SW_MAXIMIZE);
  show_frame(3);
  RECT maxed{};
  GetClientRect(window, &maxed);
  EXPECT_GT(maxed.right, 700);
  click_names("maximised");

  // A click on a bar sends nothing.
  const Rect now = client_picture_rect();
  if (now.left > 0) {
    post_click({now.left / 2, (now.top + now.bottom) / 2});
  } else {
    post_click({(now.left + now.right) / 2, now.top / 2});
  }
  EXPECT_TRUE(lines_after().empty());

  PostMessageW(window, WM_KEYDOWN, VK_F12, 0);
  ASSERT_TRUE(poll(window_end_limit, [&] { return session->closed(); }));
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
}

TEST_F(ViewerWine, TurnsDriverMessagesIntoCommands) {
  open(true);
  show_frame(1);
  const Rect r = client_picture_rect();
  const POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  const RemotePoint m = map_to_remote(r, mid.x, mid.y);
  const std::string xy = std::to_string(m.x) + " " + std::to_string(m.y);
  POINT screen_mid = mid;
  ClientToScreen(window, &screen_mid);

  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(mid.x, mid.y));
  PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(mid.x, mid.y));
  PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen_mid.x, screen_mid.y));
  PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)),
               MAKELPARAM(screen_mid.x, screen_mid.y));
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(window, WM_CHAR, 0x0D, 0);  // Enter's control character: refused by the grammar
  PostMessageW(window, WM_KEYDOWN, VK_DELETE, 0);
  PostMessageW(window, WM_CHAR, 0x00E9, 0);  // é
  PostMessageW(window, WM_CHAR, 0xD83D, 0);  // 😀 as two units
  PostMessageW(window, WM_CHAR, 0xDE00, 0);
  // A letter's key sends nothing itself; TranslateMessage turns it into the WM_CHAR that does.
  PostMessageW(window, WM_KEYDOWN, 'A', 0);
  const std::vector<std::string> want = {
      "D 7 I 1 move " + xy, "D 7 I 1 right " + xy, "D 7 I 1 up " + xy,      "D 7 I 1 down " + xy,
      "D 7 I 1 key Enter",  "D 7 I 1 key Delete",  "D 7 I 1 text \xC3\xA9", "D 7 I 1 text \xF0\x9F\x98\x80",
      "D 7 I 1 text a"};
  EXPECT_EQ(lines_after(), want);

  // A drag far enough is a drag; the move while the button is down is not sent.
  const POINT a{r.left + 5, r.top + 5}, b{r.right - 5, r.bottom - 5};
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(a.x, a.y));
  PostMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(b.x, b.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(b.x, b.y));
  const RemotePoint ra = map_to_remote(r, a.x, a.y), rb = map_to_remote(r, b.x, b.y);
  EXPECT_EQ(lines_after(),
            std::vector<std::string>{"D 7 I 1 drag " + std::to_string(ra.x) + " " + std::to_string(ra.y) +
                                     " " + std::to_string(rb.x) + " " + std::to_string(rb.y)});

  // Real key strokes, so that GetKeyState sees the modifiers: Ctrl+C and Shift+Tab.
  SetForegroundWindow(window);
  ASSERT_TRUE(poll(seconds(2), [&] { return GetForegroundWindow() == window; }));
  const auto key = [](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
  };
  INPUT strokes[] = {key(VK_CONTROL, false), key('C', false),    key('C', true),    key(VK_CONTROL, true),
                     key(VK_SHIFT, false),   key(VK_TAB, false), key(VK_TAB, true), key(VK_SHIFT, true)};
  ASSERT_EQ(SendInput(8, strokes, sizeof(INPUT)), 8u);
  EXPECT_EQ(lines_after(std::chrono::milliseconds(400)),
            (std::vector<std::string>{"D 7 I 1 shortcut primary 67", "D 7 I 1 shortcut shift 9"}));
}

TEST_F(ViewerWine, ViewOnlySendsNothingAndItsCloseButtonEndsIt) {
  open(false);
  show_frame(1);
  const Rect r = client_picture_rect();
  post_click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(window, WM_CHAR, 'x', 0);
  EXPECT_TRUE(lines_after().empty());
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(poll(window_end_limit, [&] { return session->closed(); }));
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
}

// A file dropped on the viewer goes to the program's drop handler (which offers it to the other
// computer): the first file of a drop, by its full path.
TEST_F(ViewerWine, ADroppedFileGoesToTheDropHandler) {
  std::mutex mu;
  std::vector<std::string> dropped;
  win32::set_viewer_file_drop([&](const std::string& path) {
    std::scoped_lock l(mu);
    dropped.push_back(path);
  });
  open(false);
  const std::wstring files = L"C:\\log\\primo.txt\0C:\\log\\secondo.txt\0\0";
  HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + files.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(mem));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), files.data(),
              files.size() * sizeof(wchar_t));
  GlobalUnlock(mem);
  EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ASSERT_TRUE(PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0));
  EXPECT_TRUE(poll(window_end_limit, [&] {
    std::scoped_lock l(mu);
    return !dropped.empty();
  }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(poll(window_end_limit, [&] { return session->closed(); }));
  ASSERT_TRUE(screen.wait_done());
  win32::set_viewer_file_drop({});
  EXPECT_EQ(dropped, (std::vector<std::string>{"C:\\log\\primo.txt"}));
}

TEST_F(ViewerWine, AMinimisedViewerTakesFramesWithoutAcknowledgingThem) {
  open(true);
  show_frame(1);
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(poll(seconds(5), [&] {
    RECT c{};
    GetClientRect(window, &c);
    return c.right <= 0 || c.bottom <= 0;
  }));
  ASSERT_TRUE(deliver_frame(2));
  // Frame 2 was taken: the session accepts frame 3 only when no frame is waiting.
  ASSERT_TRUE(poll(seconds(5), [&] { return deliver_frame(3); }));
  EXPECT_TRUE(lines_after(std::chrono::milliseconds(400)).empty()) << "nothing acknowledged while minimised";
}

TEST_F(ViewerWine, AFrameBeyondTheLimitsEndsTheWindow) {
  open(true);
  show_frame(1);
  // A valid JPEG 2,049 pixels wide passes the session's byte test but not the viewer's limits.
  std::vector<std::uint8_t> wide(2049 * 8 * 4, 0x80);
  auto jpeg = encode_frame(wide.data(), 2049, 8, 2049 * 4);
  ASSERT_TRUE(jpeg);
  for (std::size_t at = 0; at < jpeg->size(); at += frame_chunk_size)
    link.incoming.emplace_back(jpeg->begin() + at,
                               jpeg->begin() + std::min(jpeg->size(), at + frame_chunk_size));
  ASSERT_TRUE(handle_screen_payload(session, "F 2 " + std::to_string(jpeg->size()), link, screen.desk));
  ASSERT_TRUE(poll(window_end_limit, [&] { return session->closed(); }));
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
  EXPECT_FALSE(IsWindow(window));
}

// The sharing side on this display's single monitor.
class SharingWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
    monitors = win32::enumerate_monitors();
    ASSERT_EQ(monitors.size(), 1u) << "these tests expect the single-monitor display";
  }
  void start(bool control) {
    session = new_screen_session(u128{9}, true, control, system_clock());
    screen.desk.start_screen_thread(session);
  }
  std::string expected_question(bool control) const {
    const MonitorInfo& m = monitors[0];
    return std::string("Consentire al computer abbinato di ") +
           (control ? "VEDERE E CONTROLLARE il desktop con mouse e tastiera"
                    : "VEDERE il desktop senza controllo") +
           "?\nMonitor 1 di 1 \xC2\xB7 " + std::to_string(m.right - m.left) + " \xC3\x97 " +
           std::to_string(m.bottom - m.top) + " \xC2\xB7 origine (" + std::to_string(m.left) + ", " +
           std::to_string(m.top) +
           ")\n\nLa tastiera agisce sulla finestra attiva anche su altri schermi. Chiudi i dati privati. "
           "Ferma "
           "interrompe il collegamento video.";
  }
  HWND answer_consent(int button, bool control) {
    HWND box = kvtest::wait_for_dialog("Kestrovaline \xC2\xB7 Richiesta remota");
    EXPECT_TRUE(box);
    if (!box) return nullptr;
    EXPECT_EQ(kvtest::message_box_text(box), expected_question(control));
    // One monitor: the plain Yes/No consent question, not the Yes/No/Cancel monitor walk.
    EXPECT_TRUE(kvtest::has_visible_button(box, IDYES));
    EXPECT_TRUE(kvtest::has_visible_button(box, IDNO));
    EXPECT_FALSE(kvtest::has_visible_button(box, IDCANCEL));
    kvtest::click_button(box, button);
    return box;
  }
  void TearDown() override {
    if (session) close_screen(*session, "test over");
  }

  std::vector<MonitorInfo> monitors;
  RecordingLink link;
  RealScreenDesk screen;
  std::shared_ptr<ScreenSession> session;
};

HWND banner_button(HWND banner) { return GetDlgItem(banner, banner_button_id); }

TEST_F(SharingWine, YesOpensTheBannerThatSendsFramesAndItsButtonEndsTheSharing) {
  start(true);
  answer_consent(IDYES, true);
  HWND banner = find_screen_window("Kestrovaline");
  ASSERT_TRUE(banner);
  RECT wr{};
  GetWindowRect(banner, &wr);
  EXPECT_EQ(wr.left, monitors[0].left + 12);
  EXPECT_EQ(wr.top, monitors[0].top + 12);
  EXPECT_EQ(wr.right - wr.left, 395);
  EXPECT_EQ(wr.bottom - wr.top, 42);
  EXPECT_TRUE(GetWindowLongW(banner, GWL_EXSTYLE) & WS_EX_TOPMOST);
  HWND button = banner_button(banner);
  ASSERT_TRUE(button);
  EXPECT_EQ(kvtest::window_text(button), "CONTROLLO REMOTO ATTIVO \xC2\xB7 Ferma (F12)");
  EXPECT_TRUE(session->active());
  EXPECT_EQ(session->monitor(), monitors[0]);

  // "OK" first, then a captured frame of the whole monitor.
  ASSERT_TRUE(poll(seconds(5), [&] {
    EXPECT_TRUE(pump_screen(*session, link));
    return link.lines.size() >= 2;
  }));
  EXPECT_EQ(link.lines[0], "D 9 OK");
  EXPECT_EQ(link.lines[1].rfind("D 9 F 1 ", 0), 0u) << link.lines[1];
  EXPECT_EQ(std::to_string(link.sent_bytes), link.lines[1].substr(8));

  PostMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(poll(window_end_limit, [&] { return session->closed(); }));
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
  EXPECT_FALSE(IsWindow(banner));
}

TEST_F(SharingWine, F12HeldAnywhereEndsAViewOnlySharing) {
  start(false);
  answer_consent(IDYES, false);
  HWND banner = find_screen_window("Kestrovaline");
  ASSERT_TRUE(banner);
  EXPECT_EQ(kvtest::window_text(banner_button(banner)), "SCHERMO CONDIVISO \xC2\xB7 Ferma (F12)");
  // Another window has the focus; F12 goes down there and is seen on the banner's next tick.
  // The key-down repeats as a held key's auto-repeat does: Wine resets its key state from the X
  // server's keymap when the new window takes the focus, which may come after the first press.
  kvtest::PatternWindow other(600, 400, 200, 100, {});
  INPUT f12{};
  f12.type = INPUT_KEYBOARD;
  f12.ki.wVk = VK_F12;
  auto last_press = std::chrono::steady_clock::now() - seconds(1);
  const bool ended = poll(window_end_limit, [&] {
    if (std::chrono::steady_clock::now() - last_press >= std::chrono::milliseconds(100)) {
      EXPECT_EQ(SendInput(1, &f12, sizeof(INPUT)), 1u);
      last_press = std::chrono::steady_clock::now();
    }
    return session->closed();
  });
  f12.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &f12, sizeof(INPUT));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
}

TEST_F(SharingWine, NoRefusesWithoutABanner) {
  start(true);
  answer_consent(IDNO, true);
  ASSERT_TRUE(screen.wait_done());
  EXPECT_EQ(screen_status_text(*session), "Desktop terminato");
  EXPECT_FALSE(session->active());
  EXPECT_FALSE(FindWindowW(L"KestrovalineScreen11", nullptr));
}

TEST_F(SharingWine, AnAnswerAfterTheRequestWasWithdrawnOpensNoBanner) {
  start(true);
  HWND box = kvtest::wait_for_dialog("Kestrovaline \xC2\xB7 Richiesta remota");
  ASSERT_TRUE(box);
  close_screen(*session,
               "Desktop chiuso dall\xE2\x80\x99"
               "altro computer");
  kvtest::click_button(box, IDYES);
  ASSERT_TRUE(screen.wait_done());
  EXPECT_FALSE(session->active());
  EXPECT_EQ(screen_status_text(*session),
            "Desktop chiuso dall\xE2\x80\x99"
            "altro computer");
}

}  // namespace
}  // namespace kv
