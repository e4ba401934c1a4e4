// Plays the people at both screens in the system tests: shows a test pattern on the assisted
// display and reports what reaches it, answers the monitor questions, reads and presses the
// banner, and looks at and clicks into the technician's viewer, as a person would.
//   kv_screen_driver pattern X Y SECONDS       pattern window at (X, Y); prints "CLICK x y at MS"
//                                              and "TEXT t" as they arrive, for SECONDS
//   kv_screen_driver desktop SECONDS           a desktop to share behind everything, for SECONDS: a
//                                              photo-like wallpaper and windows of text, a table and a
//                                              picture; prints "READY" once it is drawn
//   kv_screen_driver monitors                  one line "left top right bottom" per monitor
//   kv_screen_driver answer yes|no|cancel ...  answers the monitor boxes in turn, printing each text
//   kv_screen_driver banner [press]            prints the banner's rectangle and button text
//   kv_screen_driver viewer-check W H X Y      the viewer shows a W × H display with the pattern at
//                                              (X, Y): prints each quadrant's colour and screen
//                                              position, then "MATCH" or "NO MATCH"
//   kv_screen_driver viewer-click W H X Y      clicks display pixel (X, Y) through the viewer;
//                                              prints "SENT at MS"
//   kv_screen_driver viewer-type WORD...       types the ASCII words, one blank apart, into the viewer
//   kv_screen_driver viewer-f12 | f12-held     F12 in the viewer, or held down anywhere
// Exit status 0 on success.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/console.h"
#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"
#include "support/dialog_driver_win.h"
#include "support/pattern_window_win.h"

namespace {

using std::chrono::seconds;

constexpr int pattern_w = 480, pattern_h = 300;
struct Quadrant {
  RECT rect;
  int r, g, b;
};
const Quadrant quadrants[] = {{{0, 0, 240, 150}, 230, 40, 40},
                              {{240, 0, 480, 150}, 40, 200, 60},
                              {{0, 150, 240, 300}, 40, 60, 220},
                              {{240, 150, 480, 300}, 250, 220, 30}};

void out(const std::string& line) { kv::write_stdout(line + "\n"); }

HWND find_viewer() {
  HWND found = nullptr;
  kvtest::poll(seconds(20), [&] {
    for (std::string_view title : {kv::viewer_title(true), kv::viewer_title(false)}) {
      const std::wstring w = kv::to_wide_lossy(title);
      if (HWND h = FindWindowW(L"KestrovalineScreen11", w.c_str()); h && IsWindowVisible(h)) found = h;
    }
    return found != nullptr;
  });
  return found;
}

HWND find_banner() {
  HWND found = nullptr;
  kvtest::poll(seconds(20), [&] {
    HWND h = FindWindowW(L"KestrovalineScreen11", L"Kestrovaline");
    if (h && IsWindowVisible(h)) found = h;
    return found != nullptr;
  });
  return found;
}

// The client point of display pixel (x, y) in the viewer, drawn letterboxed now.
POINT viewer_point(HWND viewer, int w, int h, double x, double y) {
  RECT c{};
  GetClientRect(viewer, &c);
  const std::optional<kv::Rect> r =
      kv::letterbox(c.right, c.bottom, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!r) return {-1, -1};
  const double sx = double(r->right - r->left) / w, sy = double(r->bottom - r->top) / h;
  return {r->left + static_cast<int>((x + 0.5) * sx), r->top + static_cast<int>((y + 0.5) * sy)};
}

int pattern(int x, int y, int secs) {
  std::vector<kvtest::PatternWindow::Block> blocks;
  for (const Quadrant& q : quadrants) blocks.push_back({q.rect, RGB(q.r, q.g, q.b)});
  kvtest::PatternWindow w(x, y, pattern_w, pattern_h, blocks, L"kv-pattern");
  if (!w.hwnd()) return 1;
  out("READY");
  std::size_t clicks = 0;
  std::string typed;
  const auto until = GetTickCount64() + static_cast<ULONGLONG>(secs) * 1000;
  while (GetTickCount64() < until) {
    const std::vector<POINT> c = w.clicks();
    const std::vector<double> at = w.click_times_ms();
    for (; clicks < c.size(); ++clicks)
      out("CLICK " + std::to_string(c[clicks].x) + " " + std::to_string(c[clicks].y) + " at " +
          std::to_string(static_cast<std::int64_t>(at[clicks])));
    if (const std::string t = w.typed(); t != typed) {
      typed = t;
      out("TEXT " + typed);
    }
    Sleep(20);
  }
  return 0;
}

// A deterministic desktop: what a shared screen shows (text of several sizes, grid lines, flat
// areas, photo-like pictures), so that frames have the size and the coding cost of a real one.
class DesktopPicture {
 public:
  DesktopPicture(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * h) {}

  void draw(HDC dc) {
    photo(0, 0, w_, h_, 0.6);  // the wallpaper
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w_, -h_, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Text and frames are drawn by GDI over the pictures.
    photo(w_ * 55 / 100, h_ * 12 / 100 + 30, w_ * 40 / 100, h_ * 45 / 100, 1.0);
    SetDIBitsToDevice(dc, 0, 0, w_, h_, 0, 0, 0, h_, pixels_.data(), &info, DIB_RGB_COLORS);
    window(dc, w_ * 3 / 100, h_ * 6 / 100, w_ * 48 / 100, h_ * 80 / 100, L"notes.txt - Editor", 15);
    window(dc, w_ * 55 / 100, h_ * 12 / 100, w_ * 40 / 100, 30, L"photo.jpg", 0);
    table(dc, w_ * 55 / 100, h_ * 62 / 100, w_ * 40 / 100, h_ * 30 / 100);
  }

 private:
  std::uint32_t next() { return seed_ = seed_ * 1664525u + 1013904223u; }

  // Smooth colour fields with fine grain, like a photograph.
  void photo(int x0, int y0, int w, int h, double scale) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double u = x * scale / 97.0, v = y * scale / 61.0;
        const double a = std::sin(u) * std::cos(v * 0.7) + std::sin((u + v) * 0.37);
        const int grain = static_cast<int>(next() >> 28) - 8;
        const int r = std::clamp(static_cast<int>(120 + 60 * a + y * 60 / h) + grain, 0, 255);
        const int g = std::clamp(static_cast<int>(110 + 50 * std::sin(v * 0.9 + a)) + grain, 0, 255);
        const int b = std::clamp(static_cast<int>(150 - 70 * a * std::cos(u * 0.5)) + grain, 0, 255);
        pixels_[static_cast<std::size_t>(y0 + y) * w_ + (x0 + x)] =
            static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
      }
  }

  void window(HDC dc, int x, int y, int w, int h, const wchar_t* title, int lines) {
    RECT bar{x, y, x + w, y + 30};
    HBRUSH blue = CreateSolidBrush(RGB(40, 90, 170));
    FillRect(dc, &bar, blue);
    DeleteObject(blue);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, x + 10, y + 7, title, static_cast<int>(wcslen(title)));
    if (lines == 0) return;
    RECT body{x, y + 30, x + w, y + h};
    FillRect(dc, &body, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(20, 20, 20));
    static const wchar_t* words[] = {L"the",        L"printer", L"queue",    L"stopped", L"after",
                                     L"update",     L"driver",  L"settings", L"network", L"share",
                                     L"folder",     L"restart", L"service",  L"Windows", L"error",
                                     L"0x80070005", L"access",  L"denied",   L"user"};
    int at = y + 40;
    for (int size : {26, 14, 18, 12}) {
      HFONT f = CreateFontW(size, 0, 0, 0, size > 20 ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                            ANTIALIASED_QUALITY, 0, L"Tahoma");
      HGDIOBJ old = SelectObject(dc, f);
      for (int i = 0; i < lines && at + size < y + h; ++i, at += size + 4) {
        std::wstring line;
        while (line.size() < static_cast<std::size_t>(w / (size * 0.55)) - 8)
          line += std::wstring(words[next() % std::size(words)]) + L" ";
        TextOutW(dc, x + 12, at, line.c_str(), static_cast<int>(line.size()));
      }
      SelectObject(dc, old);
      DeleteObject(f);
      at += 10;
    }
  }

  void table(HDC dc, int x, int y, int w, int h) {
    window(dc, x, y, w, 30, L"Dispositivi", 0);
    RECT body{x, y + 30, x + w, y + h};
    FillRect(dc, &body, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(190, 190, 190));
    HGDIOBJ old = SelectObject(dc, grey);
    SetTextColor(dc, RGB(30, 30, 30));
    for (int row = 0, ry = y + 34; ry + 20 < y + h; ++row, ry += 22) {
      MoveToEx(dc, x, ry + 20, nullptr);
      LineTo(dc, x + w, ry + 20);
      for (int col = 0; col < 4; ++col) {
        const std::wstring cell = col == 0 ? L"PC-" + std::to_wstring(100 + row)
                                           : std::to_wstring(next() % 100000) + (col == 3 ? L" MB" : L"");
        TextOutW(dc, x + 8 + col * w / 4, ry + 2, cell.c_str(), static_cast<int>(cell.size()));
      }
    }
    SelectObject(dc, old);
    DeleteObject(grey);
  }

  int w_, h_;
  std::vector<std::uint32_t> pixels_;
  std::uint32_t seed_ = 12345;
};

LRESULT CALLBACK desktop_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    const auto* memory = reinterpret_cast<HDC*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (memory)
      BitBlt(dc, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), *memory, 0, 0, SRCCOPY);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int desktop(int secs) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(nullptr, screen);
  SelectObject(memory, bitmap);
  DesktopPicture(w, h).draw(memory);
  WNDCLASSW wc{};
  wc.lpfnWndProc = desktop_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"kv-desktop";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"kv-desktop", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 1;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&memory));
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  out("READY");
  const auto until = GetTickCount64() + static_cast<ULONGLONG>(secs) * 1000;
  MSG msg;
  while (GetTickCount64() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  DestroyWindow(window);
  DeleteDC(memory);
  DeleteObject(bitmap);
  return 0;
}

int answer(int argc, char** argv) {
  const std::string title(kv::monitor_box_title);
  for (int i = 2; i < argc; ++i) {
    HWND box = kvtest::wait_for_dialog(title, 0, seconds(30));
    if (!box) {
      std::fprintf(stderr, "screen_driver: no monitor box\n");
      return 1;
    }
    out(kvtest::message_box_text(box));
    out("BUTTONS " + std::string(kvtest::has_visible_button(box, IDYES) ? "yes " : "") +
        (kvtest::has_visible_button(box, IDNO) ? "no " : "") +
        (kvtest::has_visible_button(box, IDCANCEL) ? "cancel " : "") +
        "default=" + std::to_string(kvtest::default_push_button_id(box)));
    const std::string a = argv[i];
    const int id = a == "yes" ? IDYES : a == "no" ? IDNO : IDCANCEL;
    if (!kvtest::click_button(box, id)) return 1;
    // The next box opens once this one has gone.
    kvtest::poll(seconds(10), [&] { return !IsWindow(box); });
  }
  return 0;
}

int banner(bool press) {
  HWND b = find_banner();
  if (!b) return 1;
  RECT r{};
  GetWindowRect(b, &r);
  HWND button = GetDlgItem(b, kv::banner_button_id);
  out("BANNER " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
      std::to_string(r.bottom) + " " + (button ? kvtest::window_text(button) : "<no button>"));
  if (press && button) PostMessageW(button, BM_CLICK, 0, 0);
  return button ? 0 : 1;
}

int viewer_check(int w, int h, int px, int py) {
  HWND v = find_viewer();
  if (!v) return 1;
  struct Seen {
    POINT at;  // screen coordinates
    int r, g, b;
  };
  const auto look = [&] {
    std::vector<Seen> seen;
    const kv::WindowDc screen(nullptr);
    for (const Quadrant& q : quadrants) {
      POINT p = viewer_point(v, w, h, px + (q.rect.left + q.rect.right) / 2.0,
                             py + (q.rect.top + q.rect.bottom) / 2.0);
      ClientToScreen(v, &p);
      const COLORREF c = GetPixel(screen.get(), p.x, p.y);
      seen.push_back({p, GetRValue(c), GetGValue(c), GetBValue(c)});
    }
    return seen;
  };
  const auto matches = [](const std::vector<Seen>& seen) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const Quadrant& q = quadrants[i];
      if (std::abs(seen[i].r - q.r) > 30 || std::abs(seen[i].g - q.g) > 30 || std::abs(seen[i].b - q.b) > 30)
        return false;
    }
    return true;
  };
  // Frames keep coming: look until the pattern is there, for a while.
  std::vector<Seen> seen;
  const bool match = kvtest::poll(seconds(15), [&] { return matches(seen = look()); });
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Quadrant& q = quadrants[i];
    out("QUADRANT want " + std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b) +
        " got " + std::to_string(seen[i].r) + "," + std::to_string(seen[i].g) + "," +
        std::to_string(seen[i].b) + " at " + std::to_string(seen[i].at.x) + "," +
        std::to_string(seen[i].at.y));
  }
  out(match ? "MATCH" : "NO MATCH");
  return match ? 0 : 1;
}

int viewer_click(int w, int h, int x, int y) {
  HWND v = find_viewer();
  if (!v) return 1;
  const POINT p = viewer_point(v, w, h, x, y);
  // The click is made on release; its time is the release's.
  PostMessageW(v, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  out("SENT at " + std::to_string(static_cast<std::int64_t>(kvtest::unix_ms_now())));
  PostMessageW(v, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  return 0;
}

int viewer_type(const std::string& text) {
  HWND v = find_viewer();
  if (!v) return 1;
  for (unsigned char c : text) PostMessageW(v, WM_CHAR, c, 0);
  return 0;
}

int f12(bool held) {
  if (!held) {
    HWND v = find_viewer();
    if (!v) return 1;
    PostMessageW(v, WM_KEYDOWN, VK_F12, 0);
    return 0;
  }
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = VK_F12;
  if (SendInput(1, &in, sizeof(INPUT)) != 1) return 1;
  Sleep(300);  // longer than the 40 ms tick
  in.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(INPUT));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto num = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
  if (mode == "pattern" && argc == 5) return pattern(num(2), num(3), num(4));
  if (mode == "desktop" && argc == 3) return desktop(num(2));
  if (mode == "monitors") {
    for (const kv::MonitorInfo& m : kv::win32::enumerate_monitors())
      out(std::to_string(m.left) + " " + std::to_string(m.top) + " " + std::to_string(m.right) + " " +
          std::to_string(m.bottom));
    return 0;
  }
  if (mode == "answer") return answer(argc, argv);
  if (mode == "banner") return banner(argc > 2 && std::string(argv[2]) == "press");
  if (mode == "viewer-check" && argc == 6) return viewer_check(num(2), num(3), num(4), num(5));
  if (mode == "viewer-click" && argc == 6) return viewer_click(num(2), num(3), num(4), num(5));
  if (mode == "viewer-type" && argc >= 3) {
    std::string text = argv[2];  // the words of the command line, joined by one blank
    for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
    return viewer_type(text);
  }
  if (mode == "viewer-f12") return f12(false);
  if (mode == "f12-held") return f12(true);
  std::fprintf(stderr, "usage: see tests/system/screen_driver_win.cpp\n");
  return 2;
}
