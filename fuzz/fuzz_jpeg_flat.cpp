// Flat pictures through the fast path, with its shortcuts for flat content, and through the scalar
// full path: the bytes must be the same, and both decoders must give the same pixels. The first
// bytes choose the size (1..160 x 1..160), the quality, the row padding and a palette of four
// colours; the rest draw the rows: a byte with its low bit set repeats the last row, otherwise
// (colour, run length) pairs fill it, and runs of the colour 3 take their pixels from the data
// (noise). The data repeats when it runs out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::jpeg;
  constexpr std::size_t head = 16;
  if (size < head + 1) return 0;
  const std::uint32_t w = 1 + data[0] % 160, h = 1 + data[1] % 160;
  const int quality = 1 + data[2] % 100;
  const std::size_t pad = data[3] % 4 * 4, row = std::size_t(w) * 4 + pad;
  const std::uint8_t* palette = data + 4;  // four colours, B G R
  const std::uint8_t* prog = data + head;
  const std::size_t nprog = size - head;
  std::size_t at = 0;
  auto next = [&] { return prog[at++ % nprog]; };

  std::vector<std::uint8_t> picture(row * h, 0x5A);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* r = &picture[y * row];
    if (y > 0 && (next() & 1)) {
      std::memcpy(r, r - row, std::size_t(w) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < w;) {
      const int c = next() % 4;
      const std::uint32_t run = 1 + next() % 64;
      for (std::uint32_t k = 0; k < run && x < w; ++k, ++x)
        for (int i = 0; i < 3; ++i) r[4 * x + i] = c == 3 ? next() : palette[3 * c + i];
    }
  }

  std::vector<std::uint8_t> fast(std::size_t(w) * h * 8 + 4096), plain(fast.size());
  auto n = encode_bgrx_with(best_kernels(), picture.data(), w, h, row, quality, fast);
  auto m = encode_bgrx_with(scalar_kernels(), picture.data(), w, h, row, quality, plain);
  if (!n || !m || *n != *m || std::memcmp(fast.data(), plain.data(), *n) != 0) abort();
  fast.resize(*n);
  std::vector<std::uint8_t> a, b;
  auto da = decode_bgrx_with(best_kernels(), fast, Limits{}, a);
  auto db = decode_bgrx_with(scalar_kernels(), fast, Limits{}, b);
  if (!da || !db || da->width != w || da->height != h || a != b) abort();
  return 0;
}
