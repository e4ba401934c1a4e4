// The screen thread on both sides: one window class and one window procedure for the viewer
// (technician) and the banner (assisted computer), a 40 ms timer that captures or shows frames,
// and the viewer's messages cracked into portable records for the command rules.
#include "screen/screen_win.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>
#include <utility>

#include "base/clock.h"
#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "base/window_win.h"
#include "screen/screen_window.h"

namespace kv::win32 {

namespace {

constexpr wchar_t screen_class_name[] = L"KestrovalineScreen11";
static_assert(screen_window_class == "KestrovalineScreen11");

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"errore " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return from_wide_lossy(text);
}

bool key_held(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Set once at start-up, before any viewer exists.
std::function<void(const std::string&)>& viewer_file_drop() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// The state of one screen window, owned by its thread, and the owner of the window. It handles
// messages only once `ready` is set (after the window and its button exist) and never
// re-entrantly.
class ScreenWindow : public WindowBase<ScreenWindow> {
 public:
  ScreenWindow(std::shared_ptr<ScreenSession> session, std::optional<MonitorInfo> monitor)
      : session_(std::move(session)), monitor_(std::move(monitor)), last_capture_(session_->clock.now()) {}

  bool create(const ScreenSession& session, const std::optional<MonitorInfo>& monitor);
  void set_ready() { ready_ = true; }
  using WindowBase::destroy;

 private:
  friend WindowBase<ScreenWindow>;
  enum class Next { keep, end };

  LRESULT on_message(UINT message, WPARAM wp, LPARAM lp);
  Next handle(HWND window, UINT message, WPARAM wp, LPARAM lp);
  Next on_timer(HWND window);
  Next capture_step();
  Next frame_step(HWND window);
  Next draw(HWND window, const RECT& client, const Rect& r);
  void on_input(HWND window, UINT message, WPARAM wp, LPARAM lp);

  std::shared_ptr<ScreenSession> session_;
  std::optional<MonitorInfo> monitor_;  // sharing side only
  Instant last_capture_;
  std::vector<std::uint8_t> picture_;  // B, G, R, 0; rows top-down
  std::vector<std::uint8_t> spare_;    // the picture before, decoded into next
  std::uint32_t picture_width_ = 0, picture_height_ = 0;
  Rect picture_rect_{};
  ViewerInputState input_;
  bool ready_ = false;
  bool busy_ = false;
};

LRESULT ScreenWindow::on_message(UINT message, WPARAM wp, LPARAM lp) {
  const HWND window = hwnd();
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_NCDESTROY || !ready_ || busy_) return DefWindowProcW(window, message, wp, lp);
  busy_ = true;
  const Next next = handle(window, message, wp, lp);
  busy_ = false;
  if (next == Next::end) {
    destroy();
    return 0;
  }
  return DefWindowProcW(window, message, wp, lp);
}

ScreenWindow::Next ScreenWindow::handle(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_KEYDOWN && wp == VK_F12) return Next::end;
  if (message == WM_TIMER) return on_timer(window);
  if (session_->sharing) return message == WM_COMMAND ? Next::end : Next::keep;
  if (message == WM_DROPFILES) {
    // One file at a time goes across: the first of those dropped.
    const auto drop = reinterpret_cast<HDROP>(wp);
    const UINT units = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(units, L'\0');
    if (units > 0) DragQueryFileW(drop, 0, path.data(), units + 1);
    DragFinish(drop);
    if (units > 0 && viewer_file_drop()) viewer_file_drop()(from_wide_lossy(path));
    return Next::keep;
  }
  if (session_->control) on_input(window, message, wp, lp);
  return Next::keep;
}

ScreenWindow::Next ScreenWindow::on_timer(HWND window) {
  if (session_->closed() || (GetAsyncKeyState(VK_F12) & 0x8000) != 0) return Next::end;
  return session_->sharing ? capture_step() : frame_step(window);
}

ScreenWindow::Next ScreenWindow::capture_step() {
  const Instant now = session_->clock.now();
  if (now - last_capture_ <= capture_interval) return Next::keep;
  last_capture_ = now;
  const std::size_t rung = capture_rung(*session_);  // sized to the link its frames measured
  auto jpeg = capture_frame(*monitor_, rung);
  if (!jpeg || !post_frame(*session_, std::move(*jpeg), rung)) {
    close_screen(*session_, capture_failed_text);
    return Next::end;
  }
  return Next::keep;
}

ScreenWindow::Next ScreenWindow::frame_step(HWND window) {
  std::optional<std::uint64_t> shown;
  if (std::optional<FrameBody> frame = take_frame(*session_)) {
    auto decoded = decode_frame(frame->bytes, std::move(spare_));
    if (!decoded) return Next::end;  // a frame beyond the limits ends the session, never half shown
    spare_ = std::exchange(picture_, std::move(decoded->bgrx));
    picture_width_ = decoded->width;
    picture_height_ = decoded->height;
    shown = frame->number;
  }
  if (picture_.empty()) return Next::keep;
  RECT client{};
  GetClientRect(window, &client);
  const std::optional<Rect> r = letterbox(client.right, client.bottom, picture_width_, picture_height_);
  if (!r) return Next::keep;  // minimised: nothing drawn, so nothing acknowledged
  if (draw(window, client, *r) == Next::end) return Next::end;
  if (shown) acknowledge_frame(*session_, *shown);
  return Next::keep;
}

ScreenWindow::Next ScreenWindow::draw(HWND window, const RECT& client, const Rect& r) {
  WindowDc dc(window);
  if (!dc) return Next::end;
  if (r.left != picture_rect_.left || r.top != picture_rect_.top)
    FillRect(dc.get(), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  picture_rect_ = r;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(picture_width_);
  info.bmiHeader.biHeight = -static_cast<LONG>(picture_height_);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc.get(), HALFTONE);
  SetBrushOrgEx(dc.get(), 0, 0, nullptr);
  const int lines = StretchDIBits(dc.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0,
                                  static_cast<int>(picture_width_), static_cast<int>(picture_height_),
                                  picture_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  return lines < 1 ? Next::end : Next::keep;
}

// Cracks one message into the portable record; the command rules decide what, if anything, it
// sends. Only the capture of the mouse is the window's own business.
void ScreenWindow::on_input(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  WindowInput in;
  in.ctrl = key_held(VK_CONTROL);
  in.shift = key_held(VK_SHIFT);
  in.alt = key_held(VK_MENU);
  const auto at = [&](LPARAM p) {
    in.x = static_cast<std::int16_t>(LOWORD(p));  // signed: points left of or above the client
    in.y = static_cast<std::int16_t>(HIWORD(p));
  };
  switch (message) {
    case WM_MOUSEMOVE:
      in.kind = WindowInput::Kind::mouse_move;
      at(lp);
      break;
    case WM_LBUTTONDOWN:
      in.kind = WindowInput::Kind::left_down;
      at(lp);
      SetCapture(window);
      break;
    case WM_LBUTTONUP:
      in.kind = WindowInput::Kind::left_up;
      at(lp);
      ReleaseCapture();
      break;
    case WM_RBUTTONDOWN:
      in.kind = WindowInput::Kind::right_down;
      at(lp);
      break;
    case WM_MOUSEWHEEL: {
      POINT p{static_cast<std::int16_t>(LOWORD(lp)), static_cast<std::int16_t>(HIWORD(lp))};
      ScreenToClient(window, &p);
      in.kind = WindowInput::Kind::wheel;
      in.x = p.x;
      in.y = p.y;
      in.wheel_delta = GET_WHEEL_DELTA_WPARAM(wp);
      break;
    }
    case WM_KEYDOWN:
      in.kind = WindowInput::Kind::key_down;
      in.key = static_cast<std::uint16_t>(wp);
      break;
    case WM_CHAR:
      in.kind = WindowInput::Kind::char_unit;
      in.unit = static_cast<char16_t>(wp);
      break;
    default:
      return;
  }
  if (auto command = command_for(input_, in, picture_rect_)) queue_input(*session_, *command);
}

bool register_screen_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ScreenWindow::procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = screen_class_name;
  // Every screen thread registers; the class of an earlier thread serves as well.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool ScreenWindow::create(const ScreenSession& session, const std::optional<MonitorInfo>& monitor) {
  if (session.sharing) {
    const std::wstring title = to_wide_lossy(banner_title);
    return WindowBase::create(WS_EX_TOPMOST, screen_class_name, title.c_str(), WS_POPUP,
                              monitor->left + banner_inset, monitor->top + banner_inset, banner_width,
                              banner_height) != nullptr;
  }
  const std::wstring title = to_wide_lossy(viewer_title(session.control));
  // Files dropped on the viewer are offered to the other computer.
  const DWORD drops = viewer_file_drop() ? WS_EX_ACCEPTFILES : 0;
  return WindowBase::create(drops, screen_class_name, title.c_str(), WS_OVERLAPPEDWINDOW, viewer_x, viewer_y,
                            viewer_width, viewer_height) != nullptr;
}

void run_window(const std::shared_ptr<ScreenSession>& session, std::optional<MonitorInfo> monitor) {
  const auto unavailable = [&](DWORD code) {
    close_screen(*session, screen_unavailable_reason(system_error_text(code)));
  };
  if (!register_screen_class()) return unavailable(GetLastError());
  ScreenWindow state(session, monitor);
  if (!state.create(*session, monitor)) return unavailable(GetLastError());
  const HWND window = state.hwnd();
  if (session->sharing) {
    const std::wstring label = to_wide_lossy(banner_text(session->control));
    HWND button = CreateWindowExW(0, L"BUTTON", label.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, banner_width,
                                  banner_height, window, reinterpret_cast<HMENU>(banner_button_id),
                                  GetModuleHandleW(nullptr), nullptr);
    if (!button) {
      const DWORD code = GetLastError();
      state.destroy();
      return unavailable(code);
    }
    activate_screen(*session);
  }
  state.set_ready();
  SetTimer(window, screen_timer_id, static_cast<UINT>(screen_timer_period.count()), nullptr);
  // A frame that arrives is shown and acknowledged at once, not up to a tick later: the tick's
  // phase would otherwise add 20 ms on average to every frame's round. On the sharing side an
  // acknowledgement that finds no frame waiting has the capture step run at once the same way (it
  // still captures only when more than 170 ms passed since the last capture).
  set_frame_listener(*session, [window] { PostMessageW(window, WM_TIMER, screen_timer_id, 0); });
  ShowWindow(window, SW_SHOWNORMAL);
  if (!session->sharing) SetForegroundWindow(window);

  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F12) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  set_frame_listener(*session, {});
  state.destroy();
}

}  // namespace

void set_viewer_file_drop(std::function<void(const std::string&)> handler) {
  viewer_file_drop() = std::move(handler);
}

void run_screen_thread(std::shared_ptr<ScreenSession> session, PersonDesk& person) {
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  std::optional<MonitorInfo> monitor;
  if (session->sharing) {
    auto chosen = choose_monitor(*session, person);
    if (!chosen) {
      close_screen(*session, screen_unavailable_reason(screen_unavailable_error));  // no monitor at all
      return;
    }
    monitor = *chosen;
    if (monitor) set_monitor(*session, *monitor);
  }
  if (!session->sharing || monitor) run_window(session, monitor);
  close_screen(*session, screen_reason_ended);
}

}  // namespace kv::win32
