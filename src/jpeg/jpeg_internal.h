// Pieces shared by the encoder, the decoder and their two kernel sets (scalar and SSE2). The
// kernels do the same integer arithmetic, so the fast set gives the same bytes and pixels as the
// scalar one, which stays as its oracle.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "jpeg/jpeg.h"

namespace kv::jpeg {

// Natural (row-major) index of the coefficient at each zig-zag position.
extern const std::uint8_t zigzag_to_natural[64];

// The standard's example tables: quantisation (natural order) and Huffman (code counts per
// length 1..16, then the symbols).
extern const std::uint8_t std_luma_quant[64];
extern const std::uint8_t std_chroma_quant[64];
struct HuffDefinition {
  std::uint8_t counts[16];
  std::span<const std::uint8_t> symbols;
};
extern const HuffDefinition std_dc_luma, std_dc_chroma, std_ac_luma, std_ac_chroma;

// Fixed-point constants of the colour transforms (14 fractional bits; each row sums exactly).
constexpr int fix_y_r = 4899, fix_y_g = 9617, fix_y_b = 1868;
constexpr int fix_cb_r = -2765, fix_cb_g = -5427, fix_cb_b = 8192;
constexpr int fix_cr_r = 8192, fix_cr_g = -6860, fix_cr_b = -1332;
constexpr int fix_r_cr = 22970, fix_g_cb = -5638, fix_g_cr = -11700, fix_b_cb = 29032;

// DCT: 13 fractional bits for the cosines, 2 extra bits of precision kept between the passes.
constexpr int dct_const_bits = 13;
constexpr int dct_pass1_bits = 2;
// round(2^13 * sqrt(2) * cos(k*pi/16)), k = 1..7.
constexpr int dct_c1 = 11363, dct_c2 = 10703, dct_c3 = 9633, dct_c5 = 6436, dct_c6 = 4433, dct_c7 = 2260;
// Inverse-DCT pass-1 results are kept within this range, so the second pass cannot overflow on
// hostile coefficients (real pictures stay far inside it).
constexpr int idct_pass1_limit = 16384;

// Quantisation of FDCT outputs (8x the true DCT) by d = 8 * table entry: |c| / d rounded to the
// nearest, halves away from zero, exactly as integer division gives it: (|c| + d/2) / d. The
// vector sets multiply instead: with k = 15 + ceil(log2 d), m = ceil(2^k / d) fits 16 bits and
// ((x * m) >> 16) >> (k - 16) is floor(x / d) for every x < 2^15, since x * (m d - 2^k) < x d <=
// 2^k. The shift by k - 16 is a second high multiply, by 2^(32 - k), as SSE2 has no per-lane
// shift. The forward DCT of 8-bit samples gives |c| <= 8,192 (plus rounding), far inside.
struct QuantRecip {
  alignas(16) std::uint16_t recip[64];  // m, natural order
  alignas(16) std::uint16_t scale[64];  // 2^(32 - k)
  alignas(16) std::uint16_t bias[64];   // d / 2
  alignas(16) std::uint16_t divisor[64];
};
// The example table scaled by quality (1-100), entries 1-255, natural order.
void scaled_table(const std::uint8_t base[64], int quality, std::uint8_t out[64]);
void make_quant(const std::uint8_t table[64], QuantRecip& q);
// The quantiser's multiply on one magnitude, for the scalar code outside the kernels.
inline int quantise_magnitude(unsigned a, const QuantRecip& q, int n) {
  const unsigned hi = ((a + q.bias[n]) * q.recip[n]) >> 16;
  return static_cast<int>((hi * q.scale[n]) >> 16);
}

struct HuffEncodeTable {
  std::uint16_t code[256];
  std::uint8_t size[256];
  std::uint32_t packed[256];  // code << 8 | size, one load for the fast coder
};
inline void pack_huffman(HuffEncodeTable& t) {
  for (int i = 0; i < 256; ++i) t.packed[i] = (std::uint32_t{t.code[i]} << 8) | t.size[i];
}

// Bit output into a bounded buffer. Bytes go out as they complete, unstuffed; stuff() then puts the
// zero after each 0xFF among those written since its last call (the encoder calls it once a row of
// macroblocks, and finish() does), so the coder's writes never look for 0xFF bytes. After the
// buffer fills, further output only sets `overflow`. A block coder copies the state into a
// BitCursor for its loop, so it stays in registers while bytes are stored.
struct BitWriter {
  std::uint8_t* out = nullptr;
  std::size_t cap = 0, pos = 0;
  std::size_t raw_from = 0;  // where the bytes not yet stuffed begin
  std::uint64_t acc = 0;     // the last bits written at the low end; the low n of them are pending
  int n = 0;                 // fewer than 8
  bool overflow = false;

  void emit(std::uint8_t b) {
    if (pos < cap)
      out[pos++] = b;
    else
      overflow = true;
  }
  void stuff();
  // Pads the last byte with 1 bits, then stuffs.
  void finish() {
    if (n > 0) emit(static_cast<std::uint8_t>((acc << (8 - n)) | (0xFFu >> n)));
    acc = 0;
    n = 0;
    stuff();
  }
};

// Every write stores eight bytes at the output position (the pending bits first) and moves on by
// the whole bytes it completed, with no branch on how full the bit buffer is (that branch went the
// other way about once a block, and its mispredictions cost more than the stores); the buffer's
// own chain is a shift and an or. Only the end of the buffer takes the byte-by-byte path.
struct BitCursor {
  BitWriter& w;
  std::uint8_t* out;
  std::size_t pos;
  std::ptrdiff_t limit;  // the eight-byte stores stay within the buffer while pos <= limit
  std::uint64_t acc;
  int n;
  explicit BitCursor(BitWriter& writer)
      : w(writer),
        out(writer.out),
        pos(writer.pos),
        limit(static_cast<std::ptrdiff_t>(writer.cap) - 8),
        acc(writer.acc),
        n(writer.n) {}
  ~BitCursor() {
    w.pos = pos;
    w.acc = acc;
    w.n = n;
  }
  BitCursor(const BitCursor&) = delete;
  BitCursor& operator=(const BitCursor&) = delete;
  // 1 <= len <= 32.
  void put(std::uint32_t bits, int len) {
    acc = (acc << len) | bits;
    n += len;  // at most 7 + 32
    const std::uint64_t word = acc << (64 - n);
    const int whole = n >> 3;
    n &= 7;
    if (static_cast<std::ptrdiff_t>(pos) > limit) [[unlikely]] {
      w.pos = pos;
      for (int b = 0; b < whole; ++b) w.emit(static_cast<std::uint8_t>(word >> (56 - 8 * b)));
      pos = w.pos;
      return;
    }
    const std::uint64_t be = __builtin_bswap64(word);
    std::memcpy(out + pos, &be, 8);
    pos += static_cast<std::size_t>(whole);
  }
};

// Number of bits of |v| and the bits JPEG sends for v (one's complement for negatives).
inline int magnitude_bits(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a == 0 ? 0 : 32 - __builtin_clz(a);
}
inline std::uint32_t value_bits(int v, int nbits) {
  return static_cast<std::uint32_t>(v + (v >> 31)) & ((1u << nbits) - 1);
}

// The kernels take the System V calling convention in the Windows build too. They are called once
// or twice a block, and in the Windows convention xmm6-xmm15 are the callee's to preserve: each
// call saved and restored up to ten of them around a few hundred instructions. The callers run
// whole pictures, so their own saves happen once.
#ifdef _WIN32
#define KV_KERNEL_ABI __attribute__((sysv_abi))
#else
#define KV_KERNEL_ABI
#endif

struct Kernels {
  const char* name;  // "scalar", "sse2", "avx2"
  // Whether the encoder and decoder take the shortcuts for flat content (uniform blocks coded
  // without the DCT, DC-only blocks filled without the inverse DCT, repeated rows copied). They
  // give exactly the full path's bytes and pixels; the scalar set keeps the full path, as the
  // oracle the fast sets are tested against.
  bool shortcuts;
  // Two BGRX rows of 2*pairs pixels: level-shifted Y of both rows, and Cb, Cr of each 2x2 block.
  void(KV_KERNEL_ABI* bgrx_to_ycc420)(const std::uint8_t* row0, const std::uint8_t* row1, std::size_t pairs,
                                      std::int16_t* y0, std::int16_t* y1, std::int16_t* cb, std::int16_t* cr);
  // Quantisation of 64 coefficients (natural order), as fdct_quant does it.
  void(KV_KERNEL_ABI* quantise)(const std::int16_t coef[64], const QuantRecip& q, std::int16_t out[64]);
  // Forward DCT and quantisation of the 8x8 block at src (stride in samples); out in natural order.
  void(KV_KERNEL_ABI* fdct_quant)(const std::int16_t* src, std::size_t stride, const QuantRecip& q,
                                  std::int16_t out[64]);
  // Huffman coding of one quantised block (natural order, sent in zig-zag order); updates the DC
  // predictor.
  void(KV_KERNEL_ABI* encode_block)(BitWriter& w, const std::int16_t coef[64], int& dc_pred,
                                    const HuffEncodeTable& dc, const HuffEncodeTable& ac);
  // The same for two blocks with the same table (AVX2 does them side by side).
  void(KV_KERNEL_ABI* fdct_quant2)(const std::int16_t* src_a, const std::int16_t* src_b, std::size_t stride,
                                   const QuantRecip& q, std::int16_t out_a[64], std::int16_t out_b[64]);
  // Inverse DCT of dequantised coefficients (natural order) to 8x8 samples at dst.
  void(KV_KERNEL_ABI* idct)(const std::int16_t coef[64], std::uint8_t* dst, std::size_t stride);
  // The same for two blocks.
  void(KV_KERNEL_ABI* idct2)(const std::int16_t coef_a[64], std::uint8_t* dst_a, std::size_t stride_a,
                             const std::int16_t coef_b[64], std::uint8_t* dst_b, std::size_t stride_b);
  // Chroma upsampling by two across (h2v1) or in both directions (h2v2) with the triangle filter:
  // 3/4 of the nearer sample, 1/4 of the next. `near` and `far` are the nearer and the other
  // source row; `w` source samples give 2 * w outputs.
  void(KV_KERNEL_ABI* upsample_h2v1)(const std::uint8_t* near, std::size_t w, std::uint8_t* out);
  void(KV_KERNEL_ABI* upsample_h2v2)(const std::uint8_t* near, const std::uint8_t* far, std::size_t w,
                                     std::uint8_t* out);
  // Full-resolution Y, Cb, Cr rows to B, G, R, 0 pixels.
  void(KV_KERNEL_ABI* ycc_to_bgrx)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                                   std::size_t n, std::uint8_t* out);
};

const Kernels& scalar_kernels();
const Kernels& sse2_kernels();
// Null where the processor or the system lacks AVX2.
const Kernels* avx2_kernels();
// The set of that name ("scalar", "sse2", "avx2"); null for another name or one this processor
// cannot run.
const Kernels* kernels_named(const char* name);
// The environment variable that forces a set by its name.
constexpr const char* kernels_variable = "KV_JPEG_KERNELS";
// The fastest set this processor runs, unless the variable names another.
const Kernels& best_kernels();

// What fills the chroma samples right of a picture whose width is not a multiple of 16. They are
// never shown (decoders upsample only the picture's own samples), so they only shape the edge
// blocks' DCT. The last chroma sample continues the chroma flat, which costs fewer bits and keeps
// the edge closer than the chroma of the repeated last pixel column, which puts a step inside the
// block wherever the last two columns differ (the differential tests measure both). The other
// form exists for that comparison.
enum class ChromaPadding { last_sample, last_pixel };

// The public entry points with a chosen kernel set (tests compare the sets).
Result<std::size_t> encode_bgrx_with(const Kernels& k, const std::uint8_t* pixels, std::uint32_t width,
                                     std::uint32_t height, std::size_t row_bytes, int quality,
                                     std::span<std::uint8_t> out,
                                     ChromaPadding padding = ChromaPadding::last_sample);
Result<Header> decode_bgrx_with(const Kernels& k, std::span<const std::uint8_t> file, const Limits& limits,
                                std::vector<std::uint8_t>& out);

// Two-block kernels for sets that run blocks one at a time.
template <auto fdct_quant>
KV_KERNEL_ABI void fdct_quant_twice(const std::int16_t* src_a, const std::int16_t* src_b, std::size_t stride,
                                    const QuantRecip& q, std::int16_t out_a[64], std::int16_t out_b[64]) {
  fdct_quant(src_a, stride, q, out_a);
  fdct_quant(src_b, stride, q, out_b);
}
template <auto idct>
KV_KERNEL_ABI void idct_twice(const std::int16_t coef_a[64], std::uint8_t* dst_a, std::size_t stride_a,
                              const std::int16_t coef_b[64], std::uint8_t* dst_b, std::size_t stride_b) {
  idct(coef_a, dst_a, stride_a);
  idct(coef_b, dst_b, stride_b);
}

// Scalar formulas the SSE2 kernels also use for the pixels their vector loops leave over.
inline void ycc420_pair_scalar(const std::uint8_t* p0, const std::uint8_t* p1, std::int16_t* y0,
                               std::int16_t* y1, std::int16_t* cb, std::int16_t* cr) {
  constexpr int y_offset = (1 << 13) - (128 << 14);
  int rs = 0, gs = 0, bs = 0;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t* a = p0 + 4 * i;
    const std::uint8_t* b = p1 + 4 * i;
    y0[i] = static_cast<std::int16_t>((fix_y_r * a[2] + fix_y_g * a[1] + fix_y_b * a[0] + y_offset) >> 14);
    y1[i] = static_cast<std::int16_t>((fix_y_r * b[2] + fix_y_g * b[1] + fix_y_b * b[0] + y_offset) >> 14);
    rs += a[2] + b[2];
    gs += a[1] + b[1];
    bs += a[0] + b[0];
  }
  // Sums of four samples: 16 fractional bits; rounding just below a half keeps 127.5 at 127.
  *cb = static_cast<std::int16_t>((fix_cb_r * rs + fix_cb_g * gs + fix_cb_b * bs + 32767) >> 16);
  *cr = static_cast<std::int16_t>((fix_cr_r * rs + fix_cr_g * gs + fix_cr_b * bs + 32767) >> 16);
}

// Triangle-filter outputs 2x and 2x+1 from the column sums (3 * near + far) around x; the biases
// alternate so that rounding does not drift one way.
inline void h2v2_pair_scalar(int left, int cur, int right, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>((3 * cur + left + 8) >> 4);
  out[1] = static_cast<std::uint8_t>((3 * cur + right + 7) >> 4);
}
inline void h2v1_pair_scalar(int left, int cur, int right, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>((3 * cur + left + 1) >> 2);
  out[1] = static_cast<std::uint8_t>((3 * cur + right + 2) >> 2);
}

// Whether n bytes at a and b are equal, for the shortcuts' row tests. The Windows build's C runtime
// compares eight bytes a step, about a third of this loop's speed on a screen's rows; glibc's own
// vector compare is faster still, so the native build keeps it.
inline bool same_bytes_sse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    for (int k = 16; k < 64; k += 16)
      d = _mm_or_si128(d, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + k)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + k))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)))) != 0xFFFF)
      return false;
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
#ifdef _WIN32
  return same_bytes_sse2(a, b, n);
#else
  return std::memcmp(a, b, n) == 0;
#endif
}

inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void ycc_pixel_scalar(int y, int cb, int cr, std::uint8_t* out) {
  cb -= 128;
  cr -= 128;
  out[0] = clamp_u8(y + ((fix_b_cb * cb + 8192) >> 14));
  out[1] = clamp_u8(y + ((fix_g_cb * cb + fix_g_cr * cr + 8192) >> 14));
  out[2] = clamp_u8(y + ((fix_r_cr * cr + 8192) >> 14));
  out[3] = 0;
}

}  // namespace kv::jpeg
