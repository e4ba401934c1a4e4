// Capture + encode of one frame of the primary monitor under Wine, with the share of each step:
// the monitor re-check (an enumeration), the GDI grab (screen DC, DIB, HALFTONE StretchBlt with
// CAPTUREBLT, the cross; plus a copy out that the real capture does not make), and the JPEG; then
// what the viewer spends on that frame before it acknowledges it (decode, HALFTONE draw).
//   kv_bench_capture.exe [ITERATIONS]     prints one JSON object
//   kv_bench_capture.exe --rungs DIR      one frame at each rung of the frame ladder, written as
//                                         DIR\rung-N.jpg; a line "RUNG N WIDTH HEIGHT BYTES QUALITY" each
// Google Benchmark is not built for Windows here, so this is a plain timing loop.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "screen/screen_win.h"
#include "screen/screen_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// What the viewer does with each frame before it acknowledges it: decode, then a HALFTONE
// StretchDIBits into a window of the viewer's size, letterboxed as the viewer draws. Milliseconds
// of each, as the mean over n frames; negative when the window could not be made.
struct ViewerCost {
  double decode_ms = -1, draw_ms = -1;
};
ViewerCost viewer_cost(const std::vector<std::uint8_t>& jpeg, int n) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KvBenchViewer";
  RegisterClassW(&wc);
  HWND window =
      CreateWindowExW(0, wc.lpszClassName, L"bench viewer", WS_OVERLAPPEDWINDOW, kv::viewer_x, kv::viewer_y,
                      kv::viewer_width, kv::viewer_height, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return {};
  ShowWindow(window, SW_SHOWNORMAL);
  ViewerCost cost{0, 0};
  std::vector<std::uint8_t> picture, spare;  // as the viewer keeps them: the next frame decodes into the one before
  for (int i = 0; i < n; ++i) {
    auto t = Clock::now();
    auto frame = kv::decode_frame(jpeg, std::move(spare));
    cost.decode_ms += ms_since(t);
    if (!frame) break;
    spare = std::exchange(picture, std::move(frame->bgrx));
    RECT client{};
    GetClientRect(window, &client);
    const auto r = kv::letterbox(client.right, client.bottom, frame->width, frame->height);
    if (!r) break;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(frame->width);
    info.bmiHeader.biHeight = -static_cast<LONG>(frame->height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    t = Clock::now();
    HDC dc = GetDC(window);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, 0, 0,
                  static_cast<int>(frame->width), static_cast<int>(frame->height), picture.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    GdiFlush();
    ReleaseDC(window, dc);
    cost.draw_ms += ms_since(t);
  }
  DestroyWindow(window);
  cost.decode_ms /= n;
  cost.draw_ms /= n;
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::vector<kv::MonitorInfo> monitors = kv::win32::enumerate_monitors();
  if (monitors.empty()) {
    std::fprintf(stderr, "bench_capture: no monitor\n");
    return 1;
  }
  const kv::MonitorInfo& m = monitors.front();
  if (argc > 2 && std::strcmp(argv[1], "--rungs") == 0) {
    for (std::size_t rung = 0; rung < kv::frame_rungs.size(); ++rung) {
      auto frame = kv::win32::capture_frame(m, rung);
      const auto size = kv::capture_size(m.right - m.left, m.bottom - m.top, rung);
      if (!frame || !size) return 1;
      const std::string path = std::string(argv[2]) + "\\rung-" + std::to_string(rung) + ".jpg";
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(frame->data(), 1, frame->size(), f) != frame->size() || std::fclose(f) != 0)
        return 1;
      std::printf("RUNG %zu %d %d %zu %d\n", rung, size->width, size->height, frame->size(),
                  rung == kv::rung_top ? kv::jpeg_quality_first : kv::frame_rungs[rung].quality);
    }
    return 0;
  }
  double enumerate = 0, grab = 0, encode = 0, whole = 0;
  std::size_t bytes = 0;
  std::int32_t width = 0, height = 0;
  for (int i = 0; i < n; ++i) {
    auto t = Clock::now();
    (void)kv::win32::enumerate_monitors();
    enumerate += ms_since(t);

    t = Clock::now();
    auto picture = kv::win32::grab_monitor(m);
    grab += ms_since(t);
    if (!picture) return 1;
    width = picture->width;
    height = picture->height;

    t = Clock::now();
    auto jpeg = kv::encode_frame(picture->bgrx.data(), static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), static_cast<std::size_t>(width) * 4);
    encode += ms_since(t);
    if (!jpeg) return 1;

    t = Clock::now();
    auto frame = kv::win32::capture_frame(m);
    whole += ms_since(t);
    if (!frame) return 1;
    bytes += frame->size();
  }
  const double blit = grab - enumerate;  // grab_monitor re-checks the monitor too
  const double parts = grab + encode;
  auto last = kv::win32::capture_frame(m);
  const ViewerCost viewer = last ? viewer_cost(*last, n) : ViewerCost{};
  std::printf(
      "{\"monitor\":\"%dx%d\",\"picture\":\"%dx%d\",\"iterations\":%d,\"capture_frame_ms\":%.2f,"
      "\"enumerate_ms\":%.2f,\"gdi_grab_ms\":%.2f,\"encode_ms\":%.2f,\"share_enumerate\":%.2f,"
      "\"share_gdi_grab\":%.2f,\"share_encode\":%.2f,\"jpeg_bytes\":%zu,\"viewer_decode_ms\":%.2f,"
      "\"viewer_draw_ms\":%.2f}\n",
      m.right - m.left, m.bottom - m.top, width, height, n, whole / n, enumerate / n, blit / n, encode / n,
      enumerate / parts, blit / parts, encode / parts, bytes / static_cast<std::size_t>(n), viewer.decode_ms,
      viewer.draw_ms);
  return 0;
}
