// The Huffman coder of the fast kernel sets, inline so that each set compiles it with its own
// instructions: the SSE2 set for the x86-64 baseline, the AVX2 set with BMI1/2 and POPCNT as well
// (one-instruction bit counts and flag-free shifts). Same code, so the same bytes.
#pragma once
#include <emmintrin.h>

#include "jpeg/jpeg_internal.h"

namespace kv::jpeg::huffman {

// For each row of a block and each 8-bit mask of that row's coefficients, the same coefficients
// as bits at their zig-zag positions.
struct ZigzagMasks {
  std::uint64_t row[8][256];
  ZigzagMasks() {
    std::uint8_t zz_of[64];
    for (int i = 0; i < 64; ++i) zz_of[zigzag_to_natural[i]] = static_cast<std::uint8_t>(i);
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 256; ++b) {
        std::uint64_t m = 0;
        for (int j = 0; j < 8; ++j)
          if (b & (1 << j)) m |= std::uint64_t{1} << zz_of[8 * r + j];
        row[r][b] = m;
      }
  }
};

inline const ZigzagMasks& zigzag_masks() {
  static const ZigzagMasks m;
  return m;
}

// Codes the AC terms of a block at the positions of `nonzero` (zig-zag order), each term's bits
// from term(i, nb), which also sets nb to their count. The end of block goes out with the last
// term's bits in one write (a code of at most 16 bits, 11 value bits and the standard tables' end of
// block of at most 4 fit the 32 bits a write takes).
template <typename Term>
[[gnu::always_inline]] inline void encode_ac(BitCursor& c, std::uint64_t nonzero, const HuffEncodeTable& ac,
                                             Term term) {
  if (nonzero == 0) {
    c.put(ac.code[0], ac.size[0]);
    return;
  }
  int last = 0;
  while (true) {
    const int i = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = i - last - 1;
    last = i;
    while (run >= 16) {
      c.put(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    int nb;
    const std::uint32_t v = term(i, nb);
    const std::uint32_t e = ac.packed[(run << 4) | nb];
    std::uint32_t bits = ((e >> 8) << nb) | v;
    int len = int(e & 0xFF) + nb;
    if (nonzero == 0) {
      if (i != 63) {
        bits = (bits << ac.size[0]) | ac.code[0];
        len += ac.size[0];
      }
      c.put(bits, len);
      return;
    }
    c.put(bits, len);
  }
}

// The bit counts and value bits of all 64 terms of a block in zig-zag order, eight at a time, for
// a block with many terms: off the coder's dependency chain, so its serial loop only looks up codes
// and writes bits.
[[gnu::always_inline]] inline void term_bits(const std::int16_t coef[64], std::uint16_t nbits[64],
                                             std::uint16_t vbits[64]) {
  const __m128i zero = _mm_setzero_si128(), exp_bias = _mm_set1_epi32(126);
  // Bits of |v| from the exponent of |v| as a float (exact for these magnitudes).
  auto bits = [&](__m128i m32) {
    return _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(m32)), 23), exp_bias);
  };
  for (int k = 0; k < 64; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k));
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i nb =
        _mm_packs_epi32(bits(_mm_unpacklo_epi16(mag, zero)), bits(_mm_unpackhi_epi16(mag, zero)));
    _mm_store_si128(reinterpret_cast<__m128i*>(nbits + k), nb);
    _mm_store_si128(reinterpret_cast<__m128i*>(vbits + k), _mm_add_epi16(v, sign));
  }
}

// Blocks with more non-zero AC terms than this take the dense coder; sparse ones (most of a photo
// at the usual qualities) are cheaper one term at a time.
inline constexpr int dense_terms = 16;

// Bits set in m: the instruction where the set has it, otherwise the same count inline (the
// baseline has no POPCNT, and the compiler's fallback is a library call).
template <bool popcnt>
[[gnu::always_inline]] inline int count_bits(std::uint64_t m) {
  if constexpr (popcnt) {
    return __builtin_popcountll(m);
  } else {
    m -= (m >> 1) & 0x5555555555555555ull;
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((m * 0x0101010101010101ull) >> 56);
  }
}

template <bool popcnt>
[[gnu::always_inline]] inline void encode_block(BitWriter& w, const std::int16_t coef[64], int& dc_pred,
                                                const HuffEncodeTable& dc, const HuffEncodeTable& ac) {
  BitCursor c(w);
  const __m128i zero = _mm_setzero_si128();
  const ZigzagMasks& zm = zigzag_masks();
  std::uint64_t nonzero = 0;
  for (int r = 0; r < 8; r += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r + 8));
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    const unsigned nz = ~static_cast<unsigned>(_mm_movemask_epi8(eq));
    nonzero |= zm.row[r][nz & 0xFF] | zm.row[r + 1][(nz >> 8) & 0xFF];
  }
  const int diff = coef[0] - dc_pred;
  dc_pred = coef[0];
  int nb = magnitude_bits(diff);
  c.put((std::uint32_t(dc.code[nb]) << nb) | value_bits(diff, nb), dc.size[nb] + nb);
  nonzero &= ~std::uint64_t{1};
  if (count_bits<popcnt>(nonzero) > dense_terms) {
    alignas(16) std::int16_t zz[64];
    for (int i = 0; i < 64; ++i) zz[i] = coef[zigzag_to_natural[i]];
    alignas(16) std::uint16_t nbits[64], vbits[64];
    term_bits(zz, nbits, vbits);
    encode_ac(c, nonzero, ac, [&](int i, int& n) {
      n = nbits[i];
      return vbits[i] & ((1u << n) - 1);
    });
    return;
  }
  encode_ac(c, nonzero, ac, [&](int i, int& n) {
    const int v = coef[zigzag_to_natural[i]];
    n = magnitude_bits(v);
    return value_bits(v, n);
  });
}

}  // namespace kv::jpeg::huffman
