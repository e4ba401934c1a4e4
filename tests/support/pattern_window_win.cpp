#include "support/pattern_window_win.h"

#include "base/utf8.h"

namespace kvtest {

double unix_ms_now() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;  // 100 ns since 1601
  return static_cast<double>(t - 116444736000000000ull) / 10000.0;
}

PatternWindow::PatternWindow(int x, int y, int width, int height, std::vector<Block> blocks,
                             const std::wstring& title)
    : blocks_(std::move(blocks)), thread_([=, this] { run(x, y, width, height, title); }) {
  poll(std::chrono::seconds(10), [&] { return created_.load(); });
}

PatternWindow::~PatternWindow() {
  if (HWND w = window_.load()) PostMessageW(w, WM_CLOSE, 0, 0);
  thread_.join();
}

void PatternWindow::run(int x, int y, int width, int height, std::wstring title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"KvTestPattern";
  RegisterClassExW(&wc);  // a second window's registration fails harmlessly
  HWND w = create(WS_EX_TOPMOST, L"KvTestPattern", title.c_str(), WS_POPUP | WS_VISIBLE, x, y, width, height);
  window_ = w;
  if (w) {
    SetForegroundWindow(w);
    UpdateWindow(w);
  }
  created_ = true;
  if (!w) return;
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  destroy();
}

LRESULT PatternWindow::on_message(UINT m, WPARAM wp, LPARAM lp) {
  const HWND w = WindowBase::hwnd();
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      for (const Block& b : blocks_) {
        kv::UniqueBrush brush(CreateSolidBrush(b.colour));
        FillRect(dc, &b.rect, brush.get());
      }
      EndPaint(w, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      std::scoped_lock l(mu_);
      clicks_.push_back({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
      click_times_.push_back(unix_ms_now());
      return 0;
    }
    case WM_CHAR: {
      std::scoped_lock l(mu_);
      typed_.push_back(static_cast<char16_t>(wp));
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(w, m, wp, lp);
  }
}

std::vector<POINT> PatternWindow::clicks() const {
  std::scoped_lock l(mu_);
  return clicks_;
}

std::vector<double> PatternWindow::click_times_ms() const {
  std::scoped_lock l(mu_);
  return click_times_;
}

std::string PatternWindow::typed() const {
  std::scoped_lock l(mu_);
  return kv::utf16_to_utf8(typed_).value_or("<unpaired surrogate>");
}

bool PatternWindow::wait_for_clicks(std::size_t n, std::chrono::milliseconds limit) const {
  return poll(limit, [&] { return clicks().size() >= n; });
}

bool PatternWindow::wait_for_text(const std::string& text, std::chrono::milliseconds limit) const {
  return poll(limit, [&] { return typed() == text; });
}

}  // namespace kvtest
