// The plain kernels: the oracle of the SSE2 set, written for clarity. Each 1-D DCT is the direct
// cosine sum over the even/odd butterfly, with the same integer constants and descaling the
// vector code uses, so both give identical results.
#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {
namespace {

// Cosine factors K(k, n) for n = 0..3 of the odd rows k = 1, 3, 5, 7 and even rows k = 2, 6.
constexpr int odd_k[4][4] = {{dct_c1, dct_c3, dct_c5, dct_c7},
                             {dct_c3, -dct_c7, -dct_c1, -dct_c5},
                             {dct_c5, -dct_c1, dct_c7, dct_c3},
                             {dct_c7, -dct_c5, dct_c3, -dct_c1}};
// Rows are k = 2 and 6. The first factor multiplies s[0] - s[3], the second s[1] - s[2].
constexpr int even_k[2][2] = {{dct_c2, dct_c6}, {dct_c6, -dct_c2}};

// Rounds to nearest with halves going up, since the shift of a negative value floors: descale(3,
// 1) is 2 and descale(-3, 1) is -1. n must be at least 1.
constexpr int descale(int x, int n) { return (x + (1 << (n - 1))) >> n; }

// One forward 1-D transform of in[0], in[step], ... into out[0], out[ostep], ...; results descaled
// by `shift` bits from the 13-bit constants.
void fdct_1d(const int* in, int step, int* out, int ostep, int shift) {
  // Mirrored inputs n and 7 - n share a cosine in the even rows and differ only in its sign in the
  // odd ones, so sums feed the even outputs and differences the odd.
  int s[4], t[4];
  for (int n = 0; n < 4; ++n) {
    s[n] = in[n * step] + in[(7 - n) * step];
    t[n] = in[n * step] - in[(7 - n) * step];
  }
  const int tmp10 = s[0] + s[3], tmp11 = s[1] + s[2], tmp13 = s[0] - s[3], tmp12 = s[1] - s[2];
  // 8192 is 1.0 in the 13-bit scale of the cosine constants, so one shift suits all eight outputs.
  out[0] = descale((tmp10 + tmp11) * 8192, shift);
  out[4 * ostep] = descale((tmp10 - tmp11) * 8192, shift);
  out[2 * ostep] = descale(tmp13 * even_k[0][0] + tmp12 * even_k[0][1], shift);
  out[6 * ostep] = descale(tmp13 * even_k[1][0] + tmp12 * even_k[1][1], shift);
  for (int r = 0; r < 4; ++r) {
    int acc = 0;
    for (int n = 0; n < 4; ++n) acc += odd_k[r][n] * t[n];
    out[(2 * r + 1) * ostep] = descale(acc, shift);
  }
}

// The oracle divides.
std::int16_t quantise_one(int c, const QuantRecip& q, int n) {
  const int a = c < 0 ? -c : c;
  // Dividing the magnitude and restoring the sign afterwards keeps rounding symmetric: with
  // divisor 128 and bias 64, -192 gives -2 and -191 gives -1.
  const int v = (a + q.bias[n]) / q.divisor[n];
  return static_cast<std::int16_t>(c < 0 ? -v : v);
}

KV_KERNEL_ABI void quantise_scalar(const std::int16_t coef[64], const QuantRecip& q, std::int16_t out[64]) {
  for (int n = 0; n < 64; ++n) out[n] = quantise_one(coef[n], q, n);
}

KV_KERNEL_ABI void fdct_quant_scalar(const std::int16_t* src, std::size_t stride, const QuantRecip& q,
                                     std::int16_t out[64]) {
  int in[64], mid[64], coef[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) in[y * 8 + x] = src[y * stride + x];
  // Rows descale by 11 bits, leaving two spare bits, and columns by 15, which removes them. A flat
  // block of 100 becomes 3200 after the rows and 6400 after the columns, 8 times the true DC of
  // 800, which the divisors allow for.
  for (int y = 0; y < 8; ++y) fdct_1d(in + y * 8, 1, mid + y * 8, 1, dct_const_bits - dct_pass1_bits);
  for (int x = 0; x < 8; ++x) fdct_1d(mid + x, 8, coef + x, 8, dct_const_bits + dct_pass1_bits);
  for (int n = 0; n < 64; ++n) out[n] = quantise_one(coef[n], q, n);
}

KV_KERNEL_ABI void encode_block_scalar(BitWriter& w, const std::int16_t coef[64], int& dc_pred,
                                       const HuffEncodeTable& dc, const HuffEncodeTable& ac) {
  // The cursor holds the bit state until its destructor writes it back to w at return.
  BitCursor c(w);
  const int diff = coef[0] - dc_pred;
  dc_pred = coef[0];
  int nb = magnitude_bits(diff);
  // A zero difference has nb = 0 and sends its code alone. For -3, nb is 2 and the value bits are
  // 00.
  c.put((std::uint32_t(dc.code[nb]) << nb) | value_bits(diff, nb), dc.size[nb] + nb);
  int run = 0;
  for (int i = 1; i < 64; ++i) {
    const int v = coef[zigzag_to_natural[i]];
    if (v == 0) {
      ++run;
      continue;
    }
    // The symbol has four bits for the run, so longer ones first send 0xF0 for each 16 zeros. A
    // run of 35 before the value 5 sends 0xF0 twice, then symbol 0x33.
    while (run >= 16) {
      c.put(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    nb = magnitude_bits(v);
    const int sym = (run << 4) | nb;
    c.put((std::uint32_t(ac.code[sym]) << nb) | value_bits(v, nb), ac.size[sym] + nb);
    run = 0;
  }
  // Trailing zeros become one end-of-block code, never 0xF0. A non-zero term at position 63 leaves
  // run at 0 and needs no end of block.
  if (run > 0) c.put(ac.code[0], ac.size[0]);
}

KV_KERNEL_ABI void bgrx_to_ycc420_scalar(const std::uint8_t* row0, const std::uint8_t* row1,
                                         std::size_t pairs, std::int16_t* y0, std::int16_t* y1,
                                         std::int16_t* cb, std::int16_t* cr) {
  for (std::size_t i = 0; i < pairs; ++i)
    ycc420_pair_scalar(row0 + 8 * i, row1 + 8 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
}

// One inverse 1-D transform; `limit` > 0 clamps the results to [-limit, limit - 1].
void idct_1d(const int* in, int step, int* out, int ostep, int shift, int bias, int limit) {
  int e[4], o[4];
  for (int n = 0; n < 4; ++n) {
    const int sign4 = (n == 0 || n == 3) ? 1 : -1;
    const int k2 = n == 0 ? dct_c2 : n == 1 ? dct_c6 : n == 2 ? -dct_c6 : -dct_c2;
    const int k6 = n == 0 ? dct_c6 : n == 1 ? -dct_c2 : n == 2 ? dct_c2 : -dct_c6;
    // Even part for outputs n and 7 - n. With any 16-bit inputs the even and odd parts together
    // stay below 2^31 in magnitude.
    e[n] = (in[0] + sign4 * in[4 * step]) * 8192 + in[2 * step] * k2 + in[6 * step] * k6;
    o[n] = 0;
    // The forward table read by columns, which is its transpose: the sum runs over the frequencies
    // r for one sample n.
    for (int r = 0; r < 4; ++r) o[n] += odd_k[r][n] * in[(2 * r + 1) * step];
  }
  for (int n = 0; n < 4; ++n) {
    int a = (e[n] + o[n] + bias) >> shift;
    int b = (e[n] - o[n] + bias) >> shift;
    if (limit > 0) {
      a = a < -limit ? -limit : a > limit - 1 ? limit - 1 : a;
      b = b < -limit ? -limit : b > limit - 1 ? limit - 1 : b;
    }
    out[n * ostep] = a;
    out[(7 - n) * ostep] = b;
  }
}

KV_KERNEL_ABI void idct_scalar(const std::int16_t coef[64], std::uint8_t* dst, std::size_t stride) {
  int in[64], mid[64], px[64];
  for (int i = 0; i < 64; ++i) in[i] = coef[i];
  constexpr int shift1 = dct_const_bits - dct_pass1_bits;
  // Columns go first, and both rounding and the clamp happen between the passes, so swapping them
  // could change the pixels.
  for (int x = 0; x < 8; ++x) idct_1d(in + x, 8, mid + x, 8, shift1, 1 << (shift1 - 1), idct_pass1_limit);
  // The extra 3 bits divide out the factor of 8 the two passes gain. A lone DC of 80 becomes 320
  // after the columns, then 10, and the bias lifts it to 138.
  constexpr int shift2 = dct_const_bits + dct_pass1_bits + 3;
  for (int y = 0; y < 8; ++y)
    idct_1d(mid + y * 8, 1, px + y * 8, 1, shift2, (1 << (shift2 - 1)) + (128 << shift2), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = clamp_u8(px[y * 8 + x]);
}

KV_KERNEL_ABI void upsample_h2v1_scalar(const std::uint8_t* near, std::size_t w, std::uint8_t* out) {
  // At either end the missing neighbour is the sample itself, so the outermost outputs equal the
  // end samples and nothing outside the row is read.
  for (std::size_t x = 0; x < w; ++x)
    h2v1_pair_scalar(near[x == 0 ? 0 : x - 1], near[x], near[x + 1 < w ? x + 1 : x], out + 2 * x);
}

KV_KERNEL_ABI void upsample_h2v2_scalar(const std::uint8_t* near, const std::uint8_t* far, std::size_t w,
                                        std::uint8_t* out) {
  // Left unrounded, at most 1020, so the only rounding is the final shift by 4, whose result
  // cannot exceed 255.
  auto col = [&](std::size_t x) { return 3 * near[x] + far[x]; };
  for (std::size_t x = 0; x < w; ++x)
    h2v2_pair_scalar(col(x == 0 ? 0 : x - 1), col(x), col(x + 1 < w ? x + 1 : x), out + 2 * x);
}

KV_KERNEL_ABI void ycc_to_bgrx_scalar(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                      std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) ycc_pixel_scalar(y[i], cb[i], cr[i], out + 4 * i);
}

}  // namespace

const Kernels& scalar_kernels() {
  // Built on the first call and kept for the life of the process, so the reference may be stored.
  // The initialisers must follow the order of the members in Kernels.
  static const Kernels k{.name = "scalar",
                         .shortcuts = false,
                         .bgrx_to_ycc420 = bgrx_to_ycc420_scalar,
                         .quantise = quantise_scalar,
                         .fdct_quant = fdct_quant_scalar,
                         .encode_block = encode_block_scalar,
                         .fdct_quant2 = fdct_quant_twice<fdct_quant_scalar>,
                         .idct = idct_scalar,
                         .idct2 = idct_twice<idct_scalar>,
                         .upsample_h2v1 = upsample_h2v1_scalar,
                         .upsample_h2v2 = upsample_h2v2_scalar,
                         .ycc_to_bgrx = ycc_to_bgrx_scalar};
  return k;
}

}  // namespace kv::jpeg
