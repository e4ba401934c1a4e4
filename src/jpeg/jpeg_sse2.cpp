// SSE2 kernels (the x86-64 baseline, so every processor of both builds runs them). Each does the
// scalar kernel's integer arithmetic on eight lanes: the products of a 1-D DCT are formed in pairs
// with pmaddwd, exactly, so the results match the scalar ones bit for bit.
#include <emmintrin.h>

#include <algorithm>

#include "jpeg/jpeg_huffman_encode.h"
#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {
namespace {

// Packs a into the low and b into the high 16 bits of every 32-bit lane, the layout _mm_madd_epi16
// needs to form x*a + y*b from interleaved (x, y) lanes. The uint16 cast matters for a negative a:
// without it the sign bits would spill into b's half. pair(-1, 2) is 0x0002FFFF.
inline __m128i pair(int a, int b) {
  return _mm_set1_epi32(
      static_cast<int>((static_cast<std::uint32_t>(b) << 16) | static_cast<std::uint16_t>(a)));
}

struct Wide {
  __m128i lo, hi;  // 32-bit sums of lanes 0-3 and 4-7
};

// a*ka + b*kb per lane, as 32-bit values.
inline Wide dot2(__m128i a, __m128i b, int ka, int kb) {
  const __m128i k = pair(ka, kb);
  // Interleaving puts a[i] beside b[i], so each madd yields a[i]*ka + b[i]*kb for four lanes. The
  // low unpack covers lanes 0-3 and the high one lanes 4-7, which is the split Wide keeps.
  return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}
inline Wide add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
template <int shift>
inline __m128i descale(Wide w, __m128i bias) {
  // The bias is half of 2^shift, so the arithmetic shift rounds to nearest instead of towards
  // minus infinity. The pack then saturates to 16 bits and puts the eight lanes back in order.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(w.lo, bias), shift),
                         _mm_srai_epi32(_mm_add_epi32(w.hi, bias), shift));
}

// Transposes in place by three rounds of interleaving, of 16, 32 and 64 bits. After the second
// round u0 holds columns 0 and 1 of rows 0-3 and u4 the same columns of rows 4-7; the last round
// joins such halves into whole columns. Applying it twice restores the input.
inline void transpose8(__m128i r[8]) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4);
  r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5);
  r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6);
  r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7);
  r[7] = _mm_unpackhi_epi64(u3, u7);
}

// s * 2^13 descaled by `shift` bits (x[0] and x[4] of the DCT): exactly s shifted, with the rounding
// bias where the shift is right, as s * 2^13 is a multiple of 2^13. No product needed; s stays
// within 16 bits for 8-bit samples in both passes (at most 8 * 4,096 in the second).
template <int shift>
inline __m128i descale_2p13(__m128i s) {
  // With shift 11 the result is s * 4 and nothing is rounded off. With shift 15 it is (s + 2) >>
  // 2, so s = 5 gives 1, the same as (5 * 8192 + 16384) >> 15.
  if constexpr (shift <= 13)
    return _mm_slli_epi16(s, 13 - shift);
  else
    return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(1 << (shift - 14))), shift - 13);
}

// Forward 1-D DCT of eight lines at once: x[n] holds sample n of each line.
template <int shift>
inline void fdct8(__m128i x[8]) {
  const __m128i bias = _mm_set1_epi32(1 << (shift - 1));
  __m128i s[4], t[4];
  // The sums of mirrored samples feed the even outputs and the differences the odd ones. All eight
  // inputs are consumed here, which is what lets the code below overwrite x in place.
  for (int n = 0; n < 4; ++n) {
    s[n] = _mm_add_epi16(x[n], x[7 - n]);
    t[n] = _mm_sub_epi16(x[n], x[7 - n]);
  }
  const __m128i tmp10 = _mm_add_epi16(s[0], s[3]), tmp11 = _mm_add_epi16(s[1], s[2]);
  const __m128i tmp13 = _mm_sub_epi16(s[0], s[3]), tmp12 = _mm_sub_epi16(s[1], s[2]);
  x[0] = descale_2p13<shift>(_mm_add_epi16(tmp10, tmp11));
  x[4] = descale_2p13<shift>(_mm_sub_epi16(tmp10, tmp11));
  // From here on the products need 32 bits, so each output is a sum of dot2 results, rounded and
  // narrowed once at the end. Rounding the partial sums separately would break the match with the
  // scalar kernel.
  x[2] = descale<shift>(dot2(tmp13, tmp12, dct_c2, dct_c6), bias);
  x[6] = descale<shift>(dot2(tmp13, tmp12, dct_c6, -dct_c2), bias);
  x[1] = descale<shift>(add(dot2(t[0], t[1], dct_c1, dct_c3), dot2(t[2], t[3], dct_c5, dct_c7)), bias);
  x[3] = descale<shift>(add(dot2(t[0], t[1], dct_c3, -dct_c7), dot2(t[2], t[3], -dct_c1, -dct_c5)), bias);
  x[5] = descale<shift>(add(dot2(t[0], t[1], dct_c5, -dct_c1), dot2(t[2], t[3], dct_c7, dct_c3)), bias);
  x[7] = descale<shift>(add(dot2(t[0], t[1], dct_c7, -dct_c5), dot2(t[2], t[3], dct_c3, -dct_c1)), bias);
}

// Coefficients n .. n + 7.
inline __m128i quantise8(__m128i c, const QuantRecip& q, int n) {
  // These are aligned loads: the tables in q must sit on 16-byte boundaries and n must be a
  // multiple of 8, or the load faults.
  auto at = [n](const std::uint16_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t + n)); };
  // sign is 0 or -1 per lane, and (c ^ sign) - sign negates exactly the negative lanes: -5 becomes
  // 4, then 5. The same step on the way out restores the sign, so rounding is symmetric about
  // zero.
  const __m128i sign = _mm_srai_epi16(c, 15);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  // Division by the quantiser step is done as two unsigned multiplies that each keep the upper 16
  // bits. For instance, if a + bias is 100 and both factors are 32768, the value goes 100, 50, 25,
  // a division by 4. Both multiplies truncate, so all the rounding comes from bias.
  const __m128i v = _mm_mulhi_epu16(_mm_mulhi_epu16(_mm_add_epi16(a, at(q.bias)), at(q.recip)), at(q.scale));
  return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

KV_KERNEL_ABI void fdct_quant_sse2(const std::int16_t* src, std::size_t stride, const QuantRecip& q,
                                   std::int16_t out[64]) {
  __m128i r[8];
  // stride counts 16-bit samples, not bytes, as it is added to an int16 pointer.
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * stride));
  transpose8(r);  // r[n] = column n: the rows' 1-D transforms run in the lanes
  // The first pass shifts by dct_pass1_bits less than the constants' scale and the second by as
  // much more. The extra fraction bits carried between the passes therefore cancel at the end.
  fdct8<dct_const_bits - dct_pass1_bits>(r);
  transpose8(r);  // back to rows of the half-transformed block
  fdct8<dct_const_bits + dct_pass1_bits>(r);
  // After the second pass r[y] holds vertical frequency y with the horizontal frequencies in its
  // lanes. The output is thus in plain row order, not zigzag, and q is indexed in that same order.
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), quantise8(r[y], q, 8 * y));
}

KV_KERNEL_ABI void quantise_sse2(const std::int16_t coef[64], const QuantRecip& q, std::int16_t out[64]) {
  // Each group of eight is loaded before it is stored, and coef and out may be unaligned, unlike
  // the tables in q.
  for (int n = 0; n < 64; n += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                     quantise8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + n)), q, n));
}

KV_KERNEL_ABI void encode_block_sse2(BitWriter& w, const std::int16_t coef[64], int& dc_pred,
                                     const HuffEncodeTable& dc, const HuffEncodeTable& ac) {
  huffman::encode_block<false>(w, coef, dc_pred, dc, ac);
}

KV_KERNEL_ABI void bgrx_to_ycc420_sse2(const std::uint8_t* row0, const std::uint8_t* row1, std::size_t pairs,
                                       std::int16_t* y0, std::int16_t* y1, std::int16_t* cb,
                                       std::int16_t* cr) {
  // Each 32-bit pixel is B, G, R, X from the low byte up. The first mask leaves B and R as two
  // 16-bit lanes ready for one madd; G is shifted down and masked alone, which also drops X.
  const __m128i mask_br = _mm_set1_epi32(0x00FF00FF), mask_g = _mm_set1_epi32(0xFF);
  const __m128i k_y_br = pair(fix_y_b, fix_y_r), k_y_g = pair(fix_y_g, 0);
  const __m128i k_cb_br = pair(fix_cb_b, fix_cb_r), k_cb_g = pair(fix_cb_g, 0);
  const __m128i k_cr_br = pair(fix_cr_b, fix_cr_r), k_cr_g = pair(fix_cr_g, 0);
  // The luma offset combines the rounding half of 2^14 with a level shift of -128: a weighted sum
  // of exactly 128 << 14 comes out as 0. The chroma offset is one less than half of 2^16, so exact
  // ties round down: 32768 gives 0 and 32769 gives 1.
  const __m128i y_off = _mm_set1_epi32((1 << 13) - (128 << 14)), c_off = _mm_set1_epi32(32767);
  std::size_t i = 0;
  // Four pairs are eight pixels, or 32 bytes of each row, read as two 16-byte halves. One turn
  // writes eight luma values per row and four values each of cb and cr.
  for (; i + 4 <= pairs; i += 4) {
    __m128i br[2][2], g[2][2];
    for (int r = 0; r < 2; ++r) {
      const std::uint8_t* row = r ? row1 : row0;
      std::int16_t* yout = r ? y1 : y0;
      __m128i yv[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * i + 16 * h));
        br[r][h] = _mm_and_si128(v, mask_br);
        g[r][h] = _mm_and_si128(_mm_srli_epi32(v, 8), mask_g);
        yv[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br[r][h], k_y_br), _mm_madd_epi16(g[r][h], k_y_g)),
                          y_off),
            14);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(yout + 2 * i), _mm_packs_epi32(yv[0], yv[1]));
    }
    // Sums of each 2x2 block: add the rows, then neighbouring pixels (lanes 2k and 2k+1).
    const __m128i br0 = _mm_add_epi16(br[0][0], br[1][0]), br1 = _mm_add_epi16(br[0][1], br[1][1]);
    const __m128i g0 = _mm_add_epi16(g[0][0], g[1][0]), g1 = _mm_add_epi16(g[0][1], g[1][1]);
    // Adds neighbouring 32-bit lanes: the shuffles gather lanes 0 and 2, then 1 and 3, of both
    // inputs, giving a0+a1, a2+a3, b0+b1, b2+b3. The float casts only relabel the bits, because
    // the two-source 32-bit shuffle exists for floats only in SSE2. Sums of four bytes reach at
    // most 1,020, so 16-bit lanes suffice.
    auto pairsum = [](__m128i a, __m128i b) {
      const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
      return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    const __m128i br4 = pairsum(br0, br1), g4 = pairsum(g0, g1);
    // The sum of four pixels is never divided by four on its own; the shift is two bits longer
    // than for luma instead, so rounding happens only once.
    const __m128i cbv = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br4, k_cb_br), _mm_madd_epi16(g4, k_cb_g)), c_off), 16);
    const __m128i crv = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br4, k_cr_br), _mm_madd_epi16(g4, k_cr_g)), c_off), 16);
    // Only four values exist per turn. The pack duplicates them and the 64-bit store writes just
    // the lower copy, staying within cb and cr.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i), _mm_packs_epi32(cbv, cbv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i), _mm_packs_epi32(crv, crv));
  }
  // At most three pairs remain, and they go through the scalar routine, so no vector load reaches
  // past the end of the rows.
  for (; i < pairs; ++i)
    ycc420_pair_scalar(row0 + 8 * i, row1 + 8 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
}

// Inverse 1-D DCT of eight lines: x[k] holds coefficient k of each line.
template <int shift>
inline void idct8(__m128i x[8], __m128i bias, Wide out_lo[8]) {
  Wide e[4], o[4];
  // Unlike in the forward transform, x[0] and x[4] go through 32-bit products: they are arbitrary
  // 16-bit coefficients, and a sum such as 30000 + 10000 would not fit a 16-bit lane.
  e[0] = add(dot2(x[0], x[4], 8192, 8192), dot2(x[2], x[6], dct_c2, dct_c6));
  e[1] = add(dot2(x[0], x[4], 8192, -8192), dot2(x[2], x[6], dct_c6, -dct_c2));
  e[2] = add(dot2(x[0], x[4], 8192, -8192), dot2(x[2], x[6], -dct_c6, dct_c2));
  e[3] = add(dot2(x[0], x[4], 8192, 8192), dot2(x[2], x[6], -dct_c2, -dct_c6));
  // The matrix of the odd part is symmetric, so these are the same four rows of constants, signs
  // included, that fdct8 uses for outputs 1, 3, 5 and 7. A change to one needs the same change to
  // the other.
  o[0] = add(dot2(x[1], x[3], dct_c1, dct_c3), dot2(x[5], x[7], dct_c5, dct_c7));
  o[1] = add(dot2(x[1], x[3], dct_c3, -dct_c7), dot2(x[5], x[7], -dct_c1, -dct_c5));
  o[2] = add(dot2(x[1], x[3], dct_c5, -dct_c1), dot2(x[5], x[7], dct_c7, dct_c3));
  o[3] = add(dot2(x[1], x[3], dct_c7, -dct_c5), dot2(x[5], x[7], dct_c3, -dct_c1));
  // Outputs n and 7 - n share their even part and differ only in the sign of the odd part, so four
  // turns give eight outputs. They stay 32 bits wide, because the caller narrows them differently
  // after each pass.
  for (int n = 0; n < 4; ++n) {
    const Wide a = add(e[n], o[n]), b = sub(e[n], o[n]);
    out_lo[n] = {_mm_srai_epi32(_mm_add_epi32(a.lo, bias), shift),
                 _mm_srai_epi32(_mm_add_epi32(a.hi, bias), shift)};
    out_lo[7 - n] = {_mm_srai_epi32(_mm_add_epi32(b.lo, bias), shift),
                     _mm_srai_epi32(_mm_add_epi32(b.hi, bias), shift)};
  }
}

KV_KERNEL_ABI void idct_sse2(const std::int16_t coef[64], std::uint8_t* dst, std::size_t stride) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * y));
  Wide w[8];
  // Columns first (the lanes), clamped as the scalar pass is.
  constexpr int shift1 = dct_const_bits - dct_pass1_bits;
  idct8<shift1>(r, _mm_set1_epi32(1 << (shift1 - 1)), w);
  const __m128i lo = _mm_set1_epi16(-idct_pass1_limit), hi = _mm_set1_epi16(idct_pass1_limit - 1);
  // Packing saturates first, so a sum beyond 16 bits reaches the clamp with its sign intact
  // instead of wrapping.
  for (int n = 0; n < 8; ++n) r[n] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(w[n].lo, w[n].hi), lo), hi);
  // Brings horizontal coefficient k of every row into r[k], the layout idct8 expects for the row
  // pass.
  transpose8(r);
  // The extra 3 bits divide by 8, the gain of the two 1-D passes together. A block whose only
  // nonzero coefficient is coef[0] = 80 becomes 80 / 8 + 128 = 138 in every pixel.
  constexpr int shift2 = dct_const_bits + dct_pass1_bits + 3;
  // The bias carries both the rounding half and the +128 level shift, scaled up so that the one
  // shift brings it down to pixel units.
  idct8<shift2>(r, _mm_set1_epi32((1 << (shift2 - 1)) + (128 << shift2)), w);
  for (int n = 0; n < 8; ++n) r[n] = _mm_packs_epi32(w[n].lo, w[n].hi);
  transpose8(r);
  for (int y = 0; y < 8; y += 2) {
    // The unsigned pack clamps to 0..255 and holds two rows: row y in the low eight bytes, row y +
    // 1 in the high eight, moved down before its store.
    const __m128i px = _mm_packus_epi16(r[y], r[y + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), px);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * stride), _mm_srli_si128(px, 8));
  }
}

// The triangle filter over a row of 16-bit column sums c[-1 .. w] (edges already replicated):
// outputs 2x = (3 c[x] + c[x-1] + bias0) >> shift and 2x+1 = (3 c[x] + c[x+1] + bias1) >> shift.
template <int shift>
void triangle_sse2(const std::int16_t* c, std::size_t w, int bias0, int bias1, std::uint8_t* out) {
  const __m128i b0 = _mm_set1_epi16(static_cast<short>(bias0)),
                b1 = _mm_set1_epi16(static_cast<short>(bias1));
  std::size_t x = 0;
  // A turn reads c[x - 1] to c[x + 8], so the entry after the last column must exist as well as
  // c[-1].
  for (; x + 8 <= w; x += 8) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c - 1 + x));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x + 1));
    const __m128i c3 = _mm_add_epi16(cur, _mm_add_epi16(cur, cur));
    // The logical shift is right only because the sums are never negative. The largest caller
    // value is 4 * 1,020 + 8 = 4,088, far below the 16-bit limit.
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, left), b0), shift);
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, right), b1), shift);
    const __m128i lo = _mm_unpacklo_epi16(even, odd), hi = _mm_unpackhi_epi16(even, odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_packus_epi16(lo, hi));
  }
  const std::int16_t* left = c - 1;  // c[-1] exists; an unsigned x - 1 would wrap
  for (; x < w; ++x) {
    out[2 * x] = static_cast<std::uint8_t>((3 * c[x] + left[x] + bias0) >> shift);
    out[2 * x + 1] = static_cast<std::uint8_t>((3 * c[x] + c[x + 1] + bias1) >> shift);
  }
}

// Rows up to this many samples use a stack buffer for the column sums.
constexpr std::size_t upsample_chunk = 1024;

KV_KERNEL_ABI void upsample_h2v2_sse2(const std::uint8_t* near, const std::uint8_t* far, std::size_t w,
                                      std::uint8_t* out) {
  // Column sums in chunks, each with a replicated or real neighbour on both sides.
  alignas(16) std::int16_t col[upsample_chunk + 2];
  const __m128i zero = _mm_setzero_si128();
  // With w = 0 the loop body never runs, so w - 1 below cannot wrap.
  for (std::size_t start = 0; start < w; start += upsample_chunk) {
    const std::size_t n = std::min(upsample_chunk, w - start);
    // These are the columns just outside the chunk, or the edge column itself at the ends of the
    // row. For w = 1500 the first chunk uses 0 and 1024, the second 1023 and 1499, so the seam at
    // 1024 leaves no trace in the output.
    const std::size_t lo = start == 0 ? 0 : start - 1, hi = std::min(start + n, w - 1);
    auto sum = [&](std::size_t x) { return static_cast<std::int16_t>(3 * near[x] + far[x]); };
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8) {
      const __m128i a =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + start + x)), zero);
      const __m128i b =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(far + start + x)), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(col + 1 + x),
                       _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b));
    }
    for (; x < n; ++x) col[1 + x] = sum(start + x);
    col[0] = sum(lo);
    col[n + 1] = sum(hi);
    // The vertical and horizontal 3:1 weights add up to 16, hence the shift of 4. The two biases
    // send ties opposite ways: a sum of 1,608 (100.5) gives 101 at the even output and 100 at the
    // odd one.
    triangle_sse2<4>(col + 1, n, 8, 7, out + 2 * start);
  }
}

KV_KERNEL_ABI void upsample_h2v1_sse2(const std::uint8_t* near, std::size_t w, std::uint8_t* out) {
  alignas(16) std::int16_t col[upsample_chunk + 2];
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t start = 0; start < w; start += upsample_chunk) {
    const std::size_t n = std::min(upsample_chunk, w - start);
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8)
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(col + 1 + x),
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + start + x)), zero));
    for (; x < n; ++x) col[1 + x] = near[start + x];
    col[0] = near[start == 0 ? 0 : start - 1];
    col[n + 1] = near[std::min(start + n, w - 1)];
    // Without a vertical step the weights add up to 4. Ties split the other way round here: a sum
    // of 42 (10.5) gives 10 at the even output and 11 at the odd one.
    triangle_sse2<2>(col + 1, n, 1, 2, out + 2 * start);
  }
}

KV_KERNEL_ABI void ycc_to_bgrx_sse2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                    std::size_t n, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128), round = _mm_set1_epi32(8192);
  // Cb sits in the low and Cr in the high half of each interleaved pair, so the zero in k_b and
  // k_r drops the component that colour does not use.
  const __m128i k_b = pair(fix_b_cb, 0), k_g = pair(fix_g_cb, fix_g_cr), k_r = pair(0, fix_r_cr);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i yv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i)), zero);
    const __m128i cbv = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)), zero), c128);
    const __m128i crv = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)), zero), c128);
    const __m128i p0 = _mm_unpacklo_epi16(cbv, crv), p1 = _mm_unpackhi_epi16(cbv, crv);
    auto term = [&](__m128i k) {
      return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(p0, k), round), 14),
                             _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(p1, k), round), 14));
    };
    // The chroma term can push the sum outside a byte; the unsigned pack clamps it, so 250 + 20
    // becomes 255 and 5 - 20 becomes 0.
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yv, term(k_b)), zero);
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(yv, term(k_g)), zero);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yv, term(k_r)), zero);
    // Interleaving r with zero supplies the fourth byte, so each pixel is written as B, G, R, 0.
    const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(bg, r0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(bg, r0));
  }
  for (; i < n; ++i) ycc_pixel_scalar(y[i], cb[i], cr[i], out + 4 * i);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The two-block entries are instantiated from the one-block functions above, so a
// change to those reaches both.
const Kernels& sse2_kernels() {
  static const Kernels k{.name = "sse2",
                         .shortcuts = true,
                         .bgrx_to_ycc420 = bgrx_to_ycc420_sse2,
                         .quantise = quantise_sse2,
                         .fdct_quant = fdct_quant_sse2,
                         .encode_block = encode_block_sse2,
                         .fdct_quant2 = fdct_quant_twice<fdct_quant_sse2>,
                         .idct = idct_sse2,
                         .idct2 = idct_twice<idct_sse2>,
                         .upsample_h2v1 = upsample_h2v1_sse2,
                         .upsample_h2v2 = upsample_h2v2_sse2,
                         .ycc_to_bgrx = ycc_to_bgrx_sse2};
  return k;
}

}  // namespace kv::jpeg
