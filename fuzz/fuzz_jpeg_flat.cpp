// Flat pictures through each fast kernel set (SSE2, and AVX2 where the processor has it), with
// their shortcuts for flat content, and through the scalar full path: the bytes must be the same,
// and every decoder must give the same pixels. The first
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

  std::vector<std::uint8_t> plain(std::size_t(w) * h * 8 + 4096), fast(plain.size());
  auto m = encode_bgrx_with(scalar_kernels(), picture.data(), w, h, row, quality, plain);
  if (!m) abort();
  plain.resize(*m);
  std::vector<std::uint8_t> a, b;
  auto db = decode_bgrx_with(scalar_kernels(), plain, Limits{}, b);
  if (!db || db->width != w || db->height != h) abort();
  // Both fast sets where the processor has AVX2: SSE2 is what the Windows build runs without it.
  for (const Kernels* k : {&sse2_kernels(), avx2_kernels()}) {
    if (k == nullptr) continue;
    auto n = encode_bgrx_with(*k, picture.data(), w, h, row, quality, fast);
    if (!n || *n != *m || std::memcmp(fast.data(), plain.data(), *n) != 0) abort();
    auto da = decode_bgrx_with(*k, plain, Limits{}, a);
    if (!da || a != b) abort();
  }
  return 0;
}
