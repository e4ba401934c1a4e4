// Deterministic BGRX test pictures for the codec's tests, fuzz seeds and benchmarks: a screen
// (flat panels, sharp edges, small dark glyph strokes on white) and a photo (smooth shading,
// texture, mild noise). Also the PSNR of a decoded picture against its source.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Flat content in every arrangement the codec's shortcuts meet: rectangles of a few colours at any
// alignment (whole uniform blocks, blocks cut by an edge), one-pixel strokes, runs of repeated rows
// starting at odd and even rows, and `noise` pixels in a thousand set at random.
inline Picture mosaic_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1, unsigned noise = 0) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t s = seed * 2654435761u + 3;
  const std::uint8_t palette[6][3] = {{255, 255, 255}, {30, 80, 160}, {0, 0, 0},
                                      {225, 225, 228}, {200, 40, 40}, {254, 255, 255}};
  auto colour = [&](std::uint32_t x, std::uint32_t y, int c) {
    put_pixel(p, x, y, palette[c][0], palette[c][1], palette[c][2]);
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) colour(x, y, 0);
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t x0 = next_random(s) % w, y0 = next_random(s) % h;
    const std::uint32_t rw = 1 + next_random(s) % (w / 2 + 1), rh = 1 + next_random(s) % (h / 2 + 1);
    const int c = int(next_random(s) % 6);
    for (std::uint32_t y = y0; y < h && y < y0 + rh; ++y)
      for (std::uint32_t x = x0; x < w && x < x0 + rw; ++x) colour(x, y, c);
  }
  for (int i = 0; i < 20; ++i) {  // strokes across and down
    const std::uint32_t x0 = next_random(s) % w, y0 = next_random(s) % h, len = next_random(s) % 40;
    const bool across = next_random(s) & 1;
    for (std::uint32_t k = 0; k < len; ++k) {
      const std::uint32_t x = across ? x0 + k : x0, y = across ? y0 : y0 + k;
      if (x < w && y < h) colour(x, y, 2);
    }
  }
  for (std::uint32_t y = 1; y < h; ++y)
    if (next_random(s) % 4 == 0)
      std::memcpy(&p.bgrx[std::size_t(y) * w * 4], &p.bgrx[std::size_t(y - 1) * w * 4], std::size_t(w) * 4);
  // A band of rows alternating between two colours (a hatched bar): each pair of rows repeats the
  // last pair but not its own first row.
  for (std::uint32_t y = h / 3; y < h / 3 + 12 && y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) colour(x, y, y % 2 ? 1 : 3);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    if (next_random(s) % 1000 < noise)
      put_pixel(p, std::uint32_t(i % w), std::uint32_t(i / w), std::uint8_t(next_random(s)),
                std::uint8_t(next_random(s)), std::uint8_t(next_random(s)));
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
