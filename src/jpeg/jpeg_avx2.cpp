// AVX2 kernels, used only when the processor and the system support AVX2 (checked at run time):
// the SSE2 set with the paired DCTs done two blocks at a time, one block in each 128-bit lane (the same
// in-lane arithmetic, so the same results), and colour conversions sixteen pixels at a time.
// Only these functions are compiled for AVX2 (a target attribute, not a flag for the whole file),
// so no inline function of a header is emitted with AVX2 instructions for the other paths. The
// MinGW build assembles this file with -muse-unaligned-vector-move: GCC cannot align 32-byte
// stack slots on Win64.
#include <immintrin.h>

#include <algorithm>

#include "jpeg/jpeg_huffman_encode.h"
#include "jpeg/jpeg_internal.h"

// Transforms, quantises, colour-converts and upsamples JPEG data in 256-bit registers, and wraps
// the block coder for newer bit instructions. Most instructions used here work inside each 128-bit
// half: the DCT kernels exploit that by giving each half its own block, while the colour kernels
// need extra permutes to restore pixel order. Loops over a row finish with scalar code, so widths
// need not be multiples of sixteen. The kernels share no mutable state; avx2_kernels publishes
// them as one table, and only after the processor check, which has to come before any call to
// them.
#define KV_AVX2 __attribute__((target("avx2")))

namespace kv::jpeg {
namespace {

// Puts a in the low and b in the high 16 bits of every 32-bit element, so madd on interleaved (x,
// y) gives x * a + y * b. The 16-bit cast keeps a negative a from spilling its sign over b:
// pair(-1, 2) is 0x0002FFFF, not 0xFFFFFFFF.
KV_AVX2 inline __m256i pair(int a, int b) {
  return _mm256_set1_epi32(
      static_cast<int>((static_cast<std::uint32_t>(b) << 16) | static_cast<std::uint16_t>(a)));
}

// Sixteen 32-bit intermediates in the order the unpacks leave them: in each lane, lo has elements
// 0-3 and hi has 4-7. Packing lo with hi therefore restores the 16-bit order without a permute.
struct Wide {
  __m256i lo, hi;
};

// Computes a * ka + b * kb for each 16-bit position, kept at 32 bits so that no precision is lost
// before the descale.
KV_AVX2 inline Wide dot2(__m256i a, __m256i b, int ka, int kb) {
  const __m256i k = pair(ka, kb);
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k),
          _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k)};
}
KV_AVX2 inline Wide add(Wide a, Wide b) {
  return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)};
}
KV_AVX2 inline Wide sub(Wide a, Wide b) {
  return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)};
}
template <int shift>
KV_AVX2 inline __m256i descale(Wide w, __m256i bias) {
  // The shift rounds down, so the bias of half a unit turns it into rounding to nearest. With
  // shift 11 and bias 1,024, 3,000 gives 4,024 >> 11 = 1 and 3,072 gives 4,096 >> 11 = 2. The pack
  // saturates to 16 bits where a plain narrowing would wrap.
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(w.lo, bias), shift),
                            _mm256_srai_epi32(_mm256_add_epi32(w.hi, bias), shift));
}

// Block a goes to the low lane and b to the high one, an order the stores at the end of each
// kernel rely on. The loads are unaligned, so the sources may start anywhere.
KV_AVX2 inline __m256i load2(const std::int16_t* a, const std::int16_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Interleaves 16-, then 32-, then 64-bit units. Since unpacks never cross lanes, this is two
// separate 8x8 transposes, one per block. For column 0, t0 starts with rows 0-1, u0 joins rows
// 0-3, and r[0] ends up with rows 0-7.
KV_AVX2 inline void transpose8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  r[0] = _mm256_unpacklo_epi64(u0, u4);
  r[1] = _mm256_unpackhi_epi64(u0, u4);
  r[2] = _mm256_unpacklo_epi64(u1, u5);
  r[3] = _mm256_unpackhi_epi64(u1, u5);
  r[4] = _mm256_unpacklo_epi64(u2, u6);
  r[5] = _mm256_unpackhi_epi64(u2, u6);
  r[6] = _mm256_unpacklo_epi64(u3, u7);
  r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// s * 2^13 descaled by `shift` bits (x[0] and x[4] of the DCT): exactly s shifted, with the rounding
// bias where the shift is right, as s * 2^13 is a multiple of 2^13. No product needed; s stays
// within 16 bits for 8-bit samples in both passes (at most 8 * 4,096 in the second).
template <int shift>
KV_AVX2 inline __m256i descale_2p13(__m256i s) {
  // The passes use both branches: shift 11 gives s << 2, and shift 15 gives (s + 2) >> 2, where 2
  // is the rounding half.
  if constexpr (shift <= 13)
    return _mm256_slli_epi16(s, 13 - shift);
  else
    return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(1 << (shift - 14))), shift - 13);
}

// One forward pass over eight registers, transforming eight columns per lane at once. It works
// between registers, not along them, so the caller transposes to reach the other direction.
template <int shift>
KV_AVX2 inline void fdct8(__m256i x[8]) {
  const __m256i bias = _mm256_set1_epi32(1 << (shift - 1));
  __m256i s[4], t[4];
  // Even-numbered cosines are symmetric about the middle of the row and odd ones antisymmetric.
  // The sums therefore feed only the even outputs and the differences only the odd ones, which
  // halves the products.
  for (int n = 0; n < 4; ++n) {
    s[n] = _mm256_add_epi16(x[n], x[7 - n]);
    t[n] = _mm256_sub_epi16(x[n], x[7 - n]);
  }
  const __m256i tmp10 = _mm256_add_epi16(s[0], s[3]), tmp11 = _mm256_add_epi16(s[1], s[2]);
  const __m256i tmp13 = _mm256_sub_epi16(s[0], s[3]), tmp12 = _mm256_sub_epi16(s[1], s[2]);
  x[0] = descale_2p13<shift>(_mm256_add_epi16(tmp10, tmp11));
  x[4] = descale_2p13<shift>(_mm256_sub_epi16(tmp10, tmp11));
  x[2] = descale<shift>(dot2(tmp13, tmp12, dct_c2, dct_c6), bias);
  x[6] = descale<shift>(dot2(tmp13, tmp12, dct_c6, -dct_c2), bias);
  x[1] = descale<shift>(add(dot2(t[0], t[1], dct_c1, dct_c3), dot2(t[2], t[3], dct_c5, dct_c7)), bias);
  x[3] = descale<shift>(add(dot2(t[0], t[1], dct_c3, -dct_c7), dot2(t[2], t[3], -dct_c1, -dct_c5)), bias);
  x[5] = descale<shift>(add(dot2(t[0], t[1], dct_c5, -dct_c1), dot2(t[2], t[3], dct_c7, dct_c3)), bias);
  x[7] = descale<shift>(add(dot2(t[0], t[1], dct_c7, -dct_c5), dot2(t[2], t[3], dct_c3, -dct_c1)), bias);
}

template <typename T>
KV_AVX2 inline __m256i load16(const T* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Eight 16-bit values in both 128-bit lanes.
KV_AVX2 inline __m256i both(const std::uint16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The SSE2 set's quantiser on sixteen coefficients with their bias, reciprocal and scale.
KV_AVX2 inline __m256i quantise16(__m256i c, __m256i bias, __m256i recip, __m256i scale) {
  // The sign is 0 or -1, and xor then subtract negates only where it is -1: -5 becomes 4, then 5.
  // Quantising the magnitude and putting the sign back by the same steps makes c and -c round
  // alike.
  const __m256i sign = _mm256_srai_epi16(c, 15);
  const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(c, sign), sign);
  // Two multiplies that keep the high 16 bits stand in for a division, which AVX2 lacks for
  // integers. They are unsigned, so even the magnitude 32,768 is handled correctly.
  const __m256i v = _mm256_mulhi_epu16(_mm256_mulhi_epu16(_mm256_add_epi16(a, bias), recip), scale);
  return _mm256_sub_epi16(_mm256_xor_si256(v, sign), sign);
}

// Transposing first makes the first pass run along the rows; the second transpose turns the result
// back, so coefficients come out in natural order, not zig-zag. The first pass keeps
// dct_pass1_bits of extra precision and the second removes them. The DC term ends up as the plain
// sum of the 64 samples. The stride counts 16-bit samples, not bytes.
KV_AVX2 KV_KERNEL_ABI void fdct_quant2_avx2(const std::int16_t* src_a, const std::int16_t* src_b,
                                            std::size_t stride, const QuantRecip& q, std::int16_t out_a[64],
                                            std::int16_t out_b[64]) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = load2(src_a + y * stride, src_b + y * stride);
  transpose8(r);
  fdct8<dct_const_bits - dct_pass1_bits>(r);
  transpose8(r);
  fdct8<dct_const_bits + dct_pass1_bits>(r);
  for (int y = 0; y < 8; ++y) {
    // Both blocks share one table, so each of its rows is repeated in both lanes.
    const __m256i v = quantise16(r[y], both(q.bias + 8 * y), both(q.recip + 8 * y), both(q.scale + 8 * y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_a + 8 * y), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_b + 8 * y), _mm256_extracti128_si256(v, 1));
  }
}

// Quantises one block that has already been transformed, in four rounds of sixteen. Coefficients
// and table entries are matched by position, so both must be in the same order.
KV_AVX2 KV_KERNEL_ABI void quantise_avx2(const std::int16_t coef[64], const QuantRecip& q,
                                         std::int16_t out[64]) {
  for (int n = 0; n < 64; n += 16)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + n),
        quantise16(load16(coef + n), load16(q.bias + n), load16(q.recip + n), load16(q.scale + n)));
}

// One inverse pass. The even inputs make e and the odd ones o; output n is e + o and its mirror 7
// - n is e - o. Here 8192 is 1.0 in 13-bit fixed point. Results stay 32 bits wide because the
// caller narrows them differently after each pass, and the bias is a parameter because the second
// pass adds more than rounding.
template <int shift>
KV_AVX2 inline void idct8(__m256i x[8], __m256i bias, Wide out[8]) {
  Wide e[4], o[4];
  e[0] = add(dot2(x[0], x[4], 8192, 8192), dot2(x[2], x[6], dct_c2, dct_c6));
  e[1] = add(dot2(x[0], x[4], 8192, -8192), dot2(x[2], x[6], dct_c6, -dct_c2));
  e[2] = add(dot2(x[0], x[4], 8192, -8192), dot2(x[2], x[6], -dct_c6, dct_c2));
  e[3] = add(dot2(x[0], x[4], 8192, 8192), dot2(x[2], x[6], -dct_c2, -dct_c6));
  o[0] = add(dot2(x[1], x[3], dct_c1, dct_c3), dot2(x[5], x[7], dct_c5, dct_c7));
  o[1] = add(dot2(x[1], x[3], dct_c3, -dct_c7), dot2(x[5], x[7], -dct_c1, -dct_c5));
  o[2] = add(dot2(x[1], x[3], dct_c5, -dct_c1), dot2(x[5], x[7], dct_c7, dct_c3));
  o[3] = add(dot2(x[1], x[3], dct_c7, -dct_c5), dot2(x[5], x[7], dct_c3, -dct_c1));
  for (int n = 0; n < 4; ++n) {
    const Wide a = add(e[n], o[n]), b = sub(e[n], o[n]);
    out[n] = {_mm256_srai_epi32(_mm256_add_epi32(a.lo, bias), shift),
              _mm256_srai_epi32(_mm256_add_epi32(a.hi, bias), shift)};
    out[7 - n] = {_mm256_srai_epi32(_mm256_add_epi32(b.lo, bias), shift),
                  _mm256_srai_epi32(_mm256_add_epi32(b.hi, bias), shift)};
  }
}

KV_AVX2 KV_KERNEL_ABI void idct2_avx2(const std::int16_t coef_a[64], std::uint8_t* dst_a,
                                      std::size_t stride_a, const std::int16_t coef_b[64],
                                      std::uint8_t* dst_b, std::size_t stride_b) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) r[y] = load2(coef_a + 8 * y, coef_b + 8 * y);
  Wide w[8];
  constexpr int shift1 = dct_const_bits - dct_pass1_bits;
  idct8<shift1>(r, _mm256_set1_epi32(1 << (shift1 - 1)), w);
  // The first-pass results are held to the same range as in the decoder's fill_dc_block. If the
  // two limits differed, a flat block could give different pixels through the shortcut than
  // through this transform.
  const __m256i lo = _mm256_set1_epi16(-idct_pass1_limit), hi = _mm256_set1_epi16(idct_pass1_limit - 1);
  for (int n = 0; n < 8; ++n)
    r[n] = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(w[n].lo, w[n].hi), lo), hi);
  transpose8(r);
  constexpr int shift2 = dct_const_bits + dct_pass1_bits + 3;
  // The bias also carries the +128 that moves samples back to 0-255, saving a separate addition. A
  // lone DC of 16 leaves the first pass as 64; then (64 * 8192 + 131,072 + 33,554,432) >> 18 =
  // 130, which is 16 / 8 + 128.
  idct8<shift2>(r, _mm256_set1_epi32((1 << (shift2 - 1)) + (128 << shift2)), w);
  for (int n = 0; n < 8; ++n) r[n] = _mm256_packs_epi32(w[n].lo, w[n].hi);
  transpose8(r);
  for (int y = 0; y < 8; y += 2) {
    const __m256i px = _mm256_packus_epi16(r[y], r[y + 1]);  // per lane: row y, row y + 1
    const __m128i a = _mm256_castsi256_si128(px), b = _mm256_extracti128_si256(px, 1);
    // Each store writes exactly eight bytes, so neighbouring blocks in the plane stay untouched.
    // The unsigned pack above has already clamped the samples to 0-255.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_a + y * stride_a), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_a + (y + 1) * stride_a), _mm_srli_si128(a, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_b + y * stride_b), b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_b + (y + 1) * stride_b), _mm_srli_si128(b, 8));
  }
}

// Unlike the unpacks, this conversion crosses lanes, so samples 0-7 land in the low lane and 8-15
// in the high one. It always reads sixteen bytes, so callers must have that many left.
KV_AVX2 inline __m256i widen(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// ((cb, cr) . k + 2^13) >> 14 for sixteen pixels, from the (cb, cr) pairs of pixels 0-3, 8-11 (p0)
// and 4-7, 12-15 (p1); the in-lane pack puts them back in order.
KV_AVX2 inline __m256i chroma_term(__m256i p0, __m256i p1, __m256i k) {
  const __m256i round = _mm256_set1_epi32(8192);
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(p0, k), round), 14),
                            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(p1, k), round), 14));
}

KV_AVX2 KV_KERNEL_ABI void ycc_to_bgrx_avx2(const std::uint8_t* y, const std::uint8_t* cb,
                                            const std::uint8_t* cr, std::size_t n, std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256(), c128 = _mm256_set1_epi16(128);
  // Blue uses only cb and red only cr, so the unused partner gets a zero factor and one
  // chroma_term serves all three colours.
  const __m256i k_b = pair(fix_b_cb, 0), k_g = pair(fix_g_cb, fix_g_cr), k_r = pair(0, fix_r_cr);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i yv = widen(y + i);
    const __m256i cbv = _mm256_sub_epi16(widen(cb + i), c128), crv = _mm256_sub_epi16(widen(cr + i), c128);
    const __m256i p0 = _mm256_unpacklo_epi16(cbv, crv), p1 = _mm256_unpackhi_epi16(cbv, crv);
    // Luma plus chroma can leave 0-255 on either side, and the unsigned pack clamps it. Packing
    // against zero leaves the eight useful bytes at the bottom of each lane, where the unpacks
    // below read them.
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yv, chroma_term(p0, p1, k_b)), zero);
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(yv, chroma_term(p0, p1, k_g)), zero);
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yv, chroma_term(p0, p1, k_r)), zero);
    const __m256i bg = _mm256_unpacklo_epi8(b, g), r0 = _mm256_unpacklo_epi8(r, zero);
    const __m256i lo = _mm256_unpacklo_epi16(bg, r0), hi = _mm256_unpackhi_epi16(bg, r0);
    // After the unpacks, lo holds pixels 0-3 and 8-11, and hi holds 4-7 and 12-15. Selector 0x20
    // joins the low lanes into pixels 0-7, and 0x31 joins the high lanes into 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  // Handles the last n % 16 pixels one by one, so nothing is read or written past the row: for n =
  // 100, 96 go through the vector loop and 4 through here.
  for (; i < n; ++i) ycc_pixel_scalar(y[i], cb[i], cr[i], out + 4 * i);
}

// Sums of neighbouring 16-bit lanes 2k and 2k + 1 of a and b, per 128-bit lane.
KV_AVX2 inline __m256i pairsum(__m256i a, __m256i b) {
  // The float shuffle is used because it can pick 32-bit elements from two registers; the casts
  // change no bits. Each element is a whole (blue, red) or (green, 0) pixel, so blue is added only
  // to blue and red only to red.
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The SSE2 conversion on sixteen pixels of each row at a time; the in-lane packs are put back in
// order by permutes.
KV_AVX2 KV_KERNEL_ABI void bgrx_to_ycc420_avx2(const std::uint8_t* row0, const std::uint8_t* row1,
                                               std::size_t pairs, std::int16_t* y0, std::int16_t* y1,
                                               std::int16_t* cb, std::int16_t* cr) {
  // In a little-endian BGRX word the first mask leaves blue in the low and red in the high half,
  // ready for madd. Green is shifted down separately, which also drops the X byte.
  const __m256i mask_br = _mm256_set1_epi32(0x00FF00FF), mask_g = _mm256_set1_epi32(0xFF);
  const __m256i k_y_br = pair(fix_y_b, fix_y_r), k_y_g = pair(fix_y_g, 0);
  const __m256i k_cb_br = pair(fix_cb_b, fix_cb_r), k_cb_g = pair(fix_cb_g, 0);
  const __m256i k_cr_br = pair(fix_cr_b, fix_cr_r), k_cr_g = pair(fix_cr_g, 0);
  // The luma offset is the rounding half minus 128, so samples come out centred on zero for the
  // DCT: black gives (8,192 - 2,097,152) >> 14 = -128. Chroma is already centred and needs only
  // rounding, here one less than half of 2^16.
  const __m256i y_off = _mm256_set1_epi32((1 << 13) - (128 << 14)), c_off = _mm256_set1_epi32(32767);
  const __m256i chroma_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  // One round takes eight pairs, which is 64 bytes from each row. It yields sixteen luma samples
  // per row but only eight cb and eight cr, each covering a 2x2 square.
  for (; i + 8 <= pairs; i += 8) {
    __m256i br[2][2], g[2][2];
    for (int r = 0; r < 2; ++r) {
      const std::uint8_t* row = r ? row1 : row0;
      std::int16_t* yout = r ? y1 : y0;
      __m256i yv[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * i + 32 * h));
        br[r][h] = _mm256_and_si256(v, mask_br);
        g[r][h] = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask_g);
        yv[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br[r][h], k_y_br),
                                                                    _mm256_madd_epi16(g[r][h], k_y_g)),
                                                   y_off),
                                  14);
      }
      // The pack leaves pixels 0-3, 8-11, 4-7, 12-15; 0xD8 swaps the two middle quarters to put
      // them in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(yv[0], yv[1]), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(yout + 2 * i), packed);
    }
    // Adds the two rows first; pairsum then adds neighbouring pixels. A sum of four bytes is at
    // most 1,020, so 16 bits are plenty.
    const __m256i br0 = _mm256_add_epi16(br[0][0], br[1][0]), br1 = _mm256_add_epi16(br[0][1], br[1][1]);
    const __m256i g0 = _mm256_add_epi16(g[0][0], g[1][0]), g1 = _mm256_add_epi16(g[0][1], g[1][1]);
    // Per lane: pairs 0, 1, 4, 5 (low) and 2, 3, 6, 7 (high) of these eight.
    const __m256i br4 = pairsum(br0, br1), g4 = pairsum(g0, g1);
    // The shift is 16 instead of luma's 14 because the inputs are sums of four pixels: the two
    // extra bits do the averaging, with a single rounding at the end.
    const __m256i cbv = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br4, k_cb_br), _mm256_madd_epi16(g4, k_cb_g)),
                         c_off),
        16);
    const __m256i crv = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br4, k_cr_br), _mm256_madd_epi16(g4, k_cr_g)),
                         c_off),
        16);
    // The pack gives cb 0, 1, 4, 5 and cr 0, 1, 4, 5 in the low lane and the pairs 2, 3, 6, 7 in
    // the high one. Moving 32-bit units by chroma_order puts all of cb in the low half and all of
    // cr in the high half, each in order.
    const __m256i both = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(cbv, crv), chroma_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), _mm256_extracti128_si256(both, 1));
  }
  for (; i < pairs; ++i)
    ycc420_pair_scalar(row0 + 8 * i, row1 + 8 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
}

// The SSE2 set's triangle filter on sixteen column sums at a time (the in-lane interleave and pack
// keep the outputs in order), with a scalar tail.
template <int shift>
KV_AVX2 void triangle_avx2(const std::int16_t* c, std::size_t w, int bias0, int bias1, std::uint8_t* out) {
  // Each column sum yields two outputs, the even one leaning on its left neighbour and the odd one
  // on its right. The caller must supply valid values at c[-1] and c[w], as both ends are read.
  const __m256i b0 = _mm256_set1_epi16(static_cast<short>(bias0)),
                b1 = _mm256_set1_epi16(static_cast<short>(bias1));
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 1 + x));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x + 1));
    const __m256i c3 = _mm256_add_epi16(cur, _mm256_add_epi16(cur, cur));
    // With shift 4 and bias 8, a column sum of 400 (samples of 100) beside 240 (samples of 60)
    // gives (1,200 + 240 + 8) >> 4 = 90, three quarters of the way to 100. The largest total,
    // 4,088, fits in 16 bits and shifts to 255, so the pack clips nothing.
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, left), b0), shift);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, right), b1), shift);
    const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_packus_epi16(lo, hi));
  }
  const std::int16_t* left = c - 1;
  for (; x < w; ++x) {
    out[2 * x] = static_cast<std::uint8_t>((3 * c[x] + left[x] + bias0) >> shift);
    out[2 * x + 1] = static_cast<std::uint8_t>((3 * c[x] + c[x + 1] + bias1) >> shift);
  }
}

// Keeps the stack buffer at a fixed size whatever the row width. Being a multiple of 16, it leaves
// the scalar tails to the last chunk alone.
constexpr std::size_t upsample_chunk = 1024;

KV_AVX2 KV_KERNEL_ABI void upsample_h2v2_avx2(const std::uint8_t* near, const std::uint8_t* far,
                                              std::size_t w, std::uint8_t* out) {
  alignas(32) std::int16_t col[upsample_chunk + 2];
  for (std::size_t start = 0; start < w; start += upsample_chunk) {
    const std::size_t n = std::min(upsample_chunk, w - start);
    // These are the columns just outside the chunk, so a seam is filtered as if the row were
    // whole; at the picture's edges the edge column stands in for its missing neighbour. For w =
    // 1,500 the first chunk uses hi = 1,024, and the second uses lo = 1,023 and hi = 1,499.
    const std::size_t lo = start == 0 ? 0 : start - 1, hi = std::min(start + n, w - 1);
    auto sum = [&](std::size_t x) { return static_cast<std::int16_t>(3 * near[x] + far[x]); };
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
      const __m256i a = widen(near + start + x), b = widen(far + start + x);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + 1 + x),
                          _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), b));
    }
    for (; x < n; ++x) col[1 + x] = sum(start + x);
    col[0] = sum(lo);
    col[n + 1] = sum(hi);
    // The near row already counts three times in the sums, so the four samples weigh 9, 3, 3 and 1
    // sixteenths. Biases 8 and 7 round exact halves up in even outputs and down in odd ones, so
    // the rounding does not drift one way.
    triangle_avx2<4>(col + 1, n, 8, 7, out + 2 * start);
  }
}

// The Huffman coder with the bit instructions every AVX2 processor has (BMI1/2, POPCNT; not
// LZCNT, which clang's run-time check cannot name).
__attribute__((target("avx2,bmi,bmi2,popcnt"))) KV_KERNEL_ABI void encode_block_avx2(
    BitWriter& w, const std::int16_t coef[64], int& dc_pred, const HuffEncodeTable& dc,
    const HuffEncodeTable& ac) {
  huffman::encode_block<true>(w, coef, dc_pred, dc, ac);
}

// Has to test every feature named in the target attributes above: a feature added there but not
// here could stop the program with an illegal instruction. The explicit init keeps the query valid
// even when it is reached during static initialisation.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

}  // namespace

// Returns null when the processor lacks a needed feature, so callers must test the result. The
// table is built once, on the first call, under the language's thread-safe static initialisation,
// and stays valid until the program ends.
const Kernels* avx2_kernels() {
  static const Kernels* const k = [] {
    // Starting from a copy of the SSE2 set means that entries not replaced below, such as the
    // single-block idct and upsample_h2v1, still work. Filling in the addresses runs no AVX2 code,
    // so it is harmless before the check.
    static Kernels set = sse2_kernels();
    set.name = "avx2";
    set.quantise = quantise_avx2;
    set.fdct_quant2 = fdct_quant2_avx2;
    set.encode_block = encode_block_avx2;
    set.idct2 = idct2_avx2;
    set.ycc_to_bgrx = ycc_to_bgrx_avx2;
    set.bgrx_to_ycc420 = bgrx_to_ycc420_avx2;
    set.upsample_h2v2 = upsample_h2v2_avx2;
    return cpu_has_avx2() ? &set : nullptr;
  }();
  return k;
}

}  // namespace kv::jpeg
