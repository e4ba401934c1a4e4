// Random pictures through our encoder and decoder. The first bytes choose the size (1..96 x
// 1..96), the quality, the row padding and whether to try a buffer one byte short; the rest are
// the pixels, repeated as needed. Checked: the encoder succeeds, the scalar set and each fast one
// (SSE2, and AVX2 where present) write the same bytes, a buffer one byte short fails, the file
// decodes to the same size, every set's decoder gives the same pixels, and a flat picture comes
// back uniform and close to its colour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::jpeg;
  if (size < 6) return 0;
  const std::uint32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96;
  const int quality = 1 + data[2] % 100;
  const std::size_t pad = data[3] % 8 * 4;
  const bool short_buffer = data[4] & 1, flat = (data[4] & 6) == 6;
  const std::uint8_t* px = data + 5;
  const std::size_t npx = size - 5;
  const std::size_t row = std::size_t(w) * 4 + pad;
  std::vector<std::uint8_t> picture(row * h);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = flat ? px[i % 4 % npx] : px[i % npx];

  std::vector<std::uint8_t> out(std::size_t(w) * h * 8 + 4096), out2(out.size());
  auto n = encode_bgrx_with(scalar_kernels(), picture.data(), w, h, row, quality, out);
  if (!n) abort();
  for (const Kernels* k : {&sse2_kernels(), avx2_kernels()}) {  // SSE2 too where AVX2 is best
    if (k == nullptr) continue;
    auto n2 = encode_bgrx_with(*k, picture.data(), w, h, row, quality, out2);
    if (!n2 || *n != *n2 || std::memcmp(out.data(), out2.data(), *n) != 0) abort();
  }
  out.resize(*n);
  if (short_buffer) {
    std::vector<std::uint8_t> small(*n - 1);
    if (encode_bgrx(picture.data(), w, h, row, quality, small)) abort();
  }
  std::vector<std::uint8_t> dec, dec2;
  auto d = decode_bgrx_with(scalar_kernels(), out, Limits{}, dec);
  if (!d || d->width != w || d->height != h || d->components != 3) abort();
  for (const Kernels* k : {&sse2_kernels(), avx2_kernels()}) {
    if (k == nullptr) continue;
    auto d2 = decode_bgrx_with(*k, out, Limits{}, dec2);
    if (!d2 || dec != dec2) abort();
  }
  if (flat && quality >= 50) {
    // A flat colour is one DC value per block, the same in every block: the picture comes back
    // uniform, off by the quantisation of that value (at most a level or so per component at
    // these qualities) and the colour conversions' rounding.
    for (std::size_t i = 0; i < dec.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        if (dec[i + c] != dec[c] || std::abs(int(dec[c]) - int(picture[c])) > 6) abort();
  }
  return 0;
}
