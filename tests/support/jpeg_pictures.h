// Deterministic BGRX test pictures for the codec's tests, fuzz seeds and benchmarks: a screen
// (flat panels, sharp edges, small dark glyph strokes on white), a photo (smooth shading,
// texture, mild noise), a photo-like landscape and a desktop with a photo wallpaper. Also the PSNR of a
// decoded picture against its source.
#pragma once
#include <algorithm>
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

// Glyph-like strokes: short dark bars of one or two pixels, in lines of text within columns
// [x_begin, x_end) and rows [line_begin, line_end).
inline void draw_text_lines(Picture& p, std::uint32_t x_begin, std::uint32_t x_end, std::uint32_t line_begin,
                            std::uint32_t line_end, std::uint32_t& s) {
  x_end = std::min(x_end, p.width);
  line_end = std::min(line_end, p.height);
  for (std::uint32_t line = line_begin; line + 12 < line_end; line += 18)
    for (std::uint32_t x = x_begin; x + 8 < x_end; x += 7) {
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
  draw_text_lines(p, w / 5 + 8, w, h / 16 + 6, h - h / 10, s);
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

// Smooth value noise in [0, 1): random values on a lattice `period` pixels apart, blended with a
// smoothstep; fractal_noise sums octaves of halving period and weight, like the 1/f detail of
// natural scenes.
inline double lattice_value(std::int64_t ix, std::int64_t iy, std::uint32_t seed) {
  std::uint32_t v = static_cast<std::uint32_t>(ix) * 73856093u ^ static_cast<std::uint32_t>(iy) * 19349663u ^
                    seed * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return double(v & 0xFFFFFF) / double(1 << 24);
}
inline double value_noise(double x, double y, double period, std::uint32_t seed) {
  const double fx = x / period, fy = y / period;
  const std::int64_t ix = std::int64_t(std::floor(fx)), iy = std::int64_t(std::floor(fy));
  double tx = fx - double(ix), ty = fy - double(iy);
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = lattice_value(ix, iy, seed), b = lattice_value(ix + 1, iy, seed);
  const double c = lattice_value(ix, iy + 1, seed), d = lattice_value(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}
inline double fractal_noise(double x, double y, double period, int octaves, std::uint32_t seed) {
  double sum = 0, weight = 0.5, total = 0;
  for (int o = 0; o < octaves && period >= 1.0; ++o, period /= 2, weight /= 2) {
    sum += weight * value_noise(x, y, period, seed + 101u * std::uint32_t(o));
    total += weight;
  }
  return sum / total;
}

// A photo-like landscape (what a camera picture or a photo wallpaper puts on a screen): a sky
// shading to the horizon with soft clouds, a dark tree line with a ragged top, textured hills,
// sensor grain. Drawn into the rectangle (x0, y0, w, h) of p.
inline void draw_landscape(Picture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                           std::uint32_t seed) {
  std::uint32_t s = seed * 2654435761u + 11;
  const double phase = double(seed % 97);
  auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = double(x) / double(w), v = double(y) / double(h);
      double r, g, b;
      const double hill = 0.56 + 0.07 * std::sin(u * 6.3 + phase) + 0.03 * std::sin(u * 19 + 2 * phase);
      const double trees = 0.50 + 0.05 * std::sin(u * 5 + phase) +
                           0.025 * std::fabs(std::sin(u * 140 + phase)) + 0.015 * std::sin(u * 61);
      if (v > hill) {  // grass and soil: fine texture over broad patches
        const double t = std::clamp(1.6 * (fractal_noise(x, y, 256, 8, seed + 1) - 0.5) + 0.5, 0.0, 1.0);
        r = mix(42, 176, t);
        g = mix(68, 160, t);
        b = mix(20, 88, t);
      } else if (v > trees) {
        const double t = std::clamp(1.6 * (fractal_noise(x, y, 64, 6, seed + 2) - 0.5) + 0.5, 0.0, 1.0);
        r = mix(16, 74, t);
        g = mix(28, 106, t);
        b = mix(8, 42, t);
      } else {  // sky, lighter towards the horizon, with clouds
        const double k = v / 0.56;
        r = mix(63, 226, k);
        g = mix(124, 236, k);
        b = mix(196, 242, k);
        const double c = std::clamp((fractal_noise(x, y, 300, 7, seed + 3) - 0.52) / 0.18, 0.0, 1.0);
        r = mix(r, 246, c);
        g = mix(g, 246, c);
        b = mix(b, 244, c);
      }
      const int grain = int(next_random(s) % 9) + int(next_random(s) % 9) - 8;
      auto chan = [&](double c) { return static_cast<std::uint8_t>(std::clamp(int(c) + grain, 0, 255)); };
      put_pixel(p, x0 + x, y0 + y, chan(r), chan(g), chan(b));
    }
}

inline Picture landscape_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  draw_landscape(p, 0, 0, w, h, seed);
  return p;
}

inline void fill_rect(Picture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) put_pixel(p, x, y, r, g, b);
}

// A desktop with a photo wallpaper and windows: a text editor with lines of glyph strokes, a
// picture viewer showing another photo, a settings window with flat panels and buttons, a taskbar.
inline Picture photo_desktop_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  draw_landscape(p, 0, 0, w, h, seed + 7);
  std::uint32_t s = seed * 2246822519u + 5;
  auto window = [&](std::uint32_t x, std::uint32_t y, std::uint32_t ww, std::uint32_t wh) {
    fill_rect(p, x - 1, y - 1, x + ww + 1, y + wh + 1, 90, 90, 96);
    fill_rect(p, x, y, x + ww, y + 28, 40, 90, 170);
    fill_rect(p, x + ww - 24, y + 6, x + ww - 8, y + 22, 220, 80, 70);
    fill_rect(p, x, y + 28, x + ww, y + wh, 255, 255, 255);
  };
  // The editor: glyph strokes in lines of text.
  const std::uint32_t ex = w / 25, ey = h / 14, ew = w * 9 / 20, eh = h * 7 / 10;
  window(ex, ey, ew, eh);
  draw_text_lines(p, ex + 10, std::max(ex + ew, 10u) - 10, ey + 40, std::max(ey + eh, 2u) - 2, s);
  // The viewer: a photo in a grey frame.
  const std::uint32_t vx = w * 53 / 100, vy = h / 9, vw = w * 42 / 100, vh = h * 48 / 100;
  window(vx, vy, vw, vh);
  fill_rect(p, vx, vy + 28, vx + vw, vy + vh, 232, 232, 232);
  if (vw > 24 && vh > 52) draw_landscape(p, vx + 12, vy + 40, vw - 24, vh - 52, seed + 19);
  // Settings: a side list, panels and a row of buttons.
  const std::uint32_t sx = w * 56 / 100, sy = h * 64 / 100, sw = w * 36 / 100, sh = h * 26 / 100;
  window(sx, sy, sw, sh);
  fill_rect(p, sx, sy + 28, sx + sw / 4, sy + sh, 236, 236, 240);
  for (std::uint32_t i = 0; i < 5; ++i)
    fill_rect(p, sx + sw / 3, sy + 44 + i * 30, sx + sw - 20, sy + 62 + i * 30, 245, 245, 248);
  for (std::uint32_t i = 0; i < 3; ++i)
    fill_rect(p, sx + sw - 20 - (i + 1) * 90, sy + sh - 34, sx + sw - 28 - i * 90, sy + sh - 10, 0, 103, 192);
  // The taskbar.
  if (h > 48) {
    fill_rect(p, 0, h - 40, w, h, 30, 34, 38);
    for (std::uint32_t i = 0; i < 4; ++i)
      fill_rect(p, 60 + i * 190, h - 34, 240 + i * 190, h - 6, i == 0 ? 74 : 58, i == 0 ? 84 : 64,
                i == 0 ? 98 : 72);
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
