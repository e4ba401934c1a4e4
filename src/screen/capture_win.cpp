// GDI capture of one monitor: a HALFTONE StretchBlt of the screen (layered windows included) into a
// top-down 32-bit DIB of the scaled size, the pointer's cross drawn in, then the JPEG.
#include <windows.h>

#include <cstring>

#include "base/handle_win.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"

namespace kv::win32 {

namespace {

bool still_present(const MonitorInfo& monitor) {
  for (const MonitorInfo& m : enumerate_monitors())
    if (m == monitor) return true;
  return false;
}

// Captures the monitor into a DIB and hands its pixels (cross drawn in) to `use` while the bitmap
// still exists, so the encoder reads them in place.
template <class Use>
auto with_capture(const MonitorInfo& monitor, std::size_t rung, Use&& use)
    -> decltype(use(std::span<std::uint8_t>(), 0, 0)) {
  const auto failed = [] { return unexpected<std::string>(std::string(screen_unavailable_error)); };
  const std::int64_t w = std::int64_t{monitor.right} - monitor.left;
  const std::int64_t h = std::int64_t{monitor.bottom} - monitor.top;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return failed();
  if (!still_present(monitor)) return failed();
  const std::optional<PictureSize> size =
      capture_size(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), rung);
  if (!size || size->width <= 0 || size->height <= 0) return failed();
  const std::int32_t width = size->width, height = size->height;

  const WindowDc screen(nullptr);  // the whole screen's
  if (!screen.get()) return failed();
  UniqueMemoryDc memory(CreateCompatibleDC(screen.get()));
  if (!memory) return failed();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueBitmap bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return failed();

  SelectedObject selected(memory.get(), bitmap.get());
  if (!selected) return failed();
  SetStretchBltMode(memory.get(), HALFTONE);
  SetBrushOrgEx(memory.get(), 0, 0, nullptr);  // HALFTONE wants the brush origin reset
  if (!StretchBlt(memory.get(), 0, 0, width, height, screen.get(), monitor.left, monitor.top,
                  static_cast<int>(w), static_cast<int>(h), SRCCOPY | CAPTUREBLT))
    return failed();
  GdiFlush();  // the DIB's memory is complete only once GDI has finished with it

  const std::span<std::uint8_t> pixels(
      static_cast<std::uint8_t*>(bits),
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  POINT p{};
  if (GetCursorPos(&p)) {
    const PicturePoint c = cursor_in_picture(monitor, *size, p.x, p.y);
    draw_cursor_cross(pixels, width, height, c.x, c.y);
  }
  return use(pixels, width, height);
}

}  // namespace

expected<CapturedPicture, std::string> grab_monitor(const MonitorInfo& monitor, std::size_t rung) {
  return with_capture(monitor, rung,
                      [](std::span<std::uint8_t> pixels, std::int32_t width,
                         std::int32_t height) -> expected<CapturedPicture, std::string> {
                        return CapturedPicture{{pixels.begin(), pixels.end()}, width, height};
                      });
}

expected<std::vector<std::uint8_t>, std::string> capture_frame(const MonitorInfo& monitor, std::size_t rung) {
  return with_capture(monitor, rung,
                      [rung](std::span<std::uint8_t> pixels, std::int32_t width,
                             std::int32_t height) -> expected<std::vector<std::uint8_t>, std::string> {
                        auto jpeg = encode_frame(pixels.data(), static_cast<std::uint32_t>(width),
                                                 static_cast<std::uint32_t>(height),
                                                 static_cast<std::size_t>(width) * 4, rung);
                        if (!jpeg) return unexpected<std::string>(std::string(screen_unavailable_error));
                        return std::move(*jpeg);
                      });
}

}  // namespace kv::win32
