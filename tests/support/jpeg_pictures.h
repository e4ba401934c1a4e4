// Deterministic BGRX test pictures for the codec's tests, fuzz seeds and benchmarks: a screen
// (flat panels, sharp edges, small dark glyph strokes on white) and a photo (smooth shading,
// texture, mild noise). Also the PSNR of a decoded picture against its source.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::test {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;  // rows of width * 4 bytes
};

inline std::uint32_t next_random(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

inline void put_pixel(Picture& p, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                      std::uint8_t b) {
  std::uint8_t* px = &p.bgrx[(std::size_t(y) * p.width + x) * 4];
  px[0] = b;
  px[1] = g;
  px[2] = r;
  px[3] = 0xAA;  // the reserved byte is never read
}

inline Picture screen_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // A title bar, a grey side panel, a white page, a coloured button row.
      if (y < h / 16)
        put_pixel(p, x, y, 30, 80, 160);
      else if (x < w / 5)
        put_pixel(p, x, y, 225, 225, 228);
      else if (y > h - h / 10)
        put_pixel(p, x, y, (x / 64) % 2 ? 200 : 60, 140, (x / 64) % 3 ? 90 : 230);
      else
        put_pixel(p, x, y, 255, 255, 255);
    }
  // Glyph-like strokes: short dark bars of one or two pixels on the page, in lines of text.
  for (std::uint32_t line = h / 16 + 6; line + 12 < h - h / 10; line += 18)
    for (std::uint32_t x = w / 5 + 8; x + 8 < w; x += 7) {
      if (next_random(s) % 9 == 0) {
        x += 6;  // a space
        continue;
      }
      const std::uint32_t r = next_random(s);
      for (std::uint32_t dy = 0; dy < 11; ++dy)
        for (std::uint32_t dx = 0; dx < 5; ++dx)
          if (((r >> ((dy * 5 + dx) % 31)) & 1) && (dx == 0 || dy % 5 == 0 || dx == 4))
            put_pixel(p, x + dx, line + dy, 20, 20, 25);
    }
  // Window edges with one-pixel borders.
  for (std::uint32_t y = 0; y < h; ++y) {
    if (w / 5 < w) put_pixel(p, w / 5, y, 120, 120, 120);
    if (w > 1) put_pixel(p, w - 1, y, 0, 0, 0);
  }
  return p;
}

inline Picture photo_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t s = seed * 2246822519u + 7;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = double(x) / (w > 1 ? w - 1 : 1), fy = double(y) / (h > 1 ? h - 1 : 1);
      const double sky = 1.0 - fy;
      const double hill = 0.5 + 0.25 * std::sin(fx * 9.0 + fy * 3.0) * std::cos(fy * 7.0);
      const double tex = 0.08 * std::sin(x * 0.35 + std::sin(y * 0.11) * 4.0) * std::sin(y * 0.27);
      const int noise = int(next_random(s) % 13) - 6;
      auto chan = [&](double v) {
        const int i = int(v * 255.0) + noise;
        return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
      };
      if (fy > hill)
        put_pixel(p, x, y, chan(0.25 + tex + 0.2 * fx), chan(0.45 + tex * 1.5 + 0.2 * sky), chan(0.18 + tex));
      else
        put_pixel(p, x, y, chan(0.45 + 0.3 * sky), chan(0.6 + 0.25 * sky),
                  chan(0.85 + 0.1 * sky + tex * 0.3));
    }
  return p;
}

// PSNR over the B, G, R bytes of two pictures of the same size (decoded stride = width * 4).
inline double psnr_bgr(const Picture& src, const std::vector<std::uint8_t>& decoded) {
  double se = 0;
  const std::size_t n = std::size_t(src.width) * src.height;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(src.bgrx[4 * i + c]) - double(decoded[4 * i + c]);
      se += d * d;
    }
  const double mse = se / (3.0 * double(n));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kv::test
