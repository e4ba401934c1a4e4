// Baseline encoder: JFIF, 4:2:0, the example tables scaled by quality, one interleaved scan.
// Works one row of 16x16 macroblocks at a time straight from the caller's BGRX rows.
#include <emmintrin.h>

#include <algorithm>

#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {
namespace {

constexpr std::uint32_t max_dimension = 65535;
// Bytes of the headers written before the entropy-coded data (with some room to spare).
constexpr std::size_t header_bytes = 700;

void make_huff(const HuffDefinition& def, HuffEncodeTable& t) {
  std::memset(&t, 0, sizeof t);
  unsigned code = 0;
  std::size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < def.counts[len - 1]; ++i, ++k) {
      t.code[def.symbols[k]] = static_cast<std::uint16_t>(code++);
      t.size[def.symbols[k]] = static_cast<std::uint8_t>(len);
    }
    code <<= 1;
  }
  pack_huffman(t);
}

// True when the 8x8 block's 64 samples are all equal: its forward DCT is then exactly 64 times the
// sample in DC and zero elsewhere, in both the scalar and the vector arithmetic.
inline bool uniform_block(const std::int16_t* src, std::size_t stride) {
  const std::uint64_t pattern = std::uint64_t{static_cast<std::uint16_t>(src[0])} * 0x0001000100010001ull;
  auto row_diff = [&](int y) {
    std::uint64_t a, b;
    std::memcpy(&a, src + y * stride, 8);
    std::memcpy(&b, src + y * stride + 4, 8);
    return (a ^ pattern) | (b ^ pattern);
  };
  if (row_diff(0) != 0) return false;  // most textured blocks already differ in their first row
  std::uint64_t diff = 0;
  for (int y = 1; y < 8; ++y) diff |= row_diff(y);
  return diff == 0;
}

// The quantised DC of a uniform block of samples v: the quantiser of fdct_quant on 64 * v.
inline int uniform_dc(int v, const QuantRecip& q) {
  const int c = 64 * v;
  const int m = quantise_magnitude(static_cast<unsigned>(c < 0 ? -c : c), q, 0);
  return c < 0 ? -m : m;
}

// What encode_block writes for a block whose AC terms are all zero: the DC difference, then the
// end of block, in one write (at most 9 + 11 + 4 bits for luma, 11 + 11 + 2 for chroma).
inline void encode_dc_only(BitWriter& w, int dc, int& dc_pred, const HuffEncodeTable& dct,
                           const HuffEncodeTable& act) {
  BitCursor c(w);
  const int diff = dc - dc_pred;
  dc_pred = dc;
  const int nb = magnitude_bits(diff);
  const std::uint32_t head = (std::uint32_t(dct.code[nb]) << nb) | value_bits(diff, nb);
  c.put((head << act.size[0]) | act.code[0], dct.size[nb] + nb + act.size[0]);
}

// One block, or the shortcut for a uniform one.
[[gnu::always_inline]] inline void encode_one(const Kernels& k, BitWriter& w, const std::int16_t* src,
                                              std::size_t stride, bool uniform, const QuantRecip& q,
                                              int& pred, const HuffEncodeTable& dct,
                                              const HuffEncodeTable& act, std::int16_t block[64]) {
  if (uniform) {
    encode_dc_only(w, uniform_dc(src[0], q), pred, dct, act);
    return;
  }
  k.fdct_quant(src, stride, q, block);
  k.encode_block(w, block, pred, dct, act);
}

// Two blocks side by side with one table: paired DCTs unless one of them is uniform.
[[gnu::always_inline]] inline void encode_two(const Kernels& k, BitWriter& w, const std::int16_t* a,
                                              const std::int16_t* b, std::size_t stride, const QuantRecip& q,
                                              int& pred_a, int& pred_b, const HuffEncodeTable& dct,
                                              const HuffEncodeTable& act, std::int16_t block[2][64]) {
  const bool ua = k.shortcuts && uniform_block(a, stride), ub = k.shortcuts && uniform_block(b, stride);
  if (!ua && !ub) {
    k.fdct_quant2(a, b, stride, q, block[0], block[1]);
    k.encode_block(w, block[0], pred_a, dct, act);
    k.encode_block(w, block[1], pred_b, dct, act);
    return;
  }
  encode_one(k, w, a, stride, ua, q, pred_a, dct, act, block[0]);
  encode_one(k, w, b, stride, ub, q, pred_b, dct, act, block[1]);
}

struct Tables {
  HuffEncodeTable dc_luma, ac_luma, dc_chroma, ac_chroma;
  Tables() {
    make_huff(std_dc_luma, dc_luma);
    make_huff(std_ac_luma, ac_luma);
    make_huff(std_dc_chroma, dc_chroma);
    make_huff(std_ac_chroma, ac_chroma);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

class HeaderWriter {
 public:
  explicit HeaderWriter(std::vector<std::uint8_t>& v) : v_(v) {}
  void u8(unsigned b) { v_.push_back(static_cast<std::uint8_t>(b)); }
  void u16(unsigned x) {
    u8(x >> 8);
    u8(x & 0xFF);
  }
  void marker(unsigned m, unsigned length) {
    u8(0xFF);
    u8(m);
    u16(length);
  }
  void huffman(unsigned cls_id, const HuffDefinition& h) {
    u8(cls_id);
    for (auto c : h.counts) u8(c);
    for (auto s : h.symbols) u8(s);
  }

 private:
  std::vector<std::uint8_t>& v_;
};

std::vector<std::uint8_t> headers(std::uint32_t width, std::uint32_t height, const std::uint8_t luma[64],
                                  const std::uint8_t chroma[64]) {
  std::vector<std::uint8_t> v;
  v.reserve(header_bytes);
  HeaderWriter h(v);
  h.u8(0xFF);
  h.u8(0xD8);
  h.marker(0xE0, 16);  // JFIF 1.01, no units, 1:1 aspect, no thumbnail
  for (char c : {'J', 'F', 'I', 'F', '\0'}) h.u8(static_cast<unsigned char>(c));
  for (unsigned b : {1, 1, 0, 0, 1, 0, 1, 0, 0}) h.u8(b);
  h.marker(0xDB, 2 + 2 * 65);
  h.u8(0);
  for (int i = 0; i < 64; ++i) h.u8(luma[zigzag_to_natural[i]]);
  h.u8(1);
  for (int i = 0; i < 64; ++i) h.u8(chroma[zigzag_to_natural[i]]);
  h.marker(0xC0, 17);
  h.u8(8);
  h.u16(height);
  h.u16(width);
  h.u8(3);
  for (unsigned b : {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}) h.u8(b);
  std::size_t dht_len = 2;
  for (const HuffDefinition* s : {&std_dc_luma, &std_ac_luma, &std_dc_chroma, &std_ac_chroma})
    dht_len += 17 + s->symbols.size();
  h.marker(0xC4, static_cast<unsigned>(dht_len));
  h.huffman(0x00, std_dc_luma);
  h.huffman(0x10, std_ac_luma);
  h.huffman(0x01, std_dc_chroma);
  h.huffman(0x11, std_ac_chroma);
  h.marker(0xDA, 12);
  h.u8(3);
  for (unsigned b : {1, 0x00, 2, 0x11, 3, 0x11}) h.u8(b);
  for (unsigned b : {0, 63, 0}) h.u8(b);
  return v;
}

}  // namespace

void BitWriter::stuff() {
  const std::size_t begin = raw_from, end = pos;
  raw_from = pos;
  // How many 0xFF bytes: sixteen at a time, counted per lane (at most 255 rounds between sums).
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF)), zero = _mm_setzero_si128();
  std::size_t count = 0, i = begin;
  while (end - i >= 16) {
    __m128i lanes = zero;
    for (int r = 0; r < 255 && end - i >= 16; ++r, i += 16)
      lanes =
          _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)), ff));
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; i < end; ++i) count += out[i] == 0xFF;
  if (count == 0) return;
  if (count > cap - end) {  // does not fit: the caller refuses the output
    overflow = true;
    return;
  }
  // From the last 0xFF back: what follows each moves on by the number of 0xFF bytes up to it.
  std::size_t tail = end, at = end;
  for (std::size_t shift = count; shift > 0; --shift) {
    while (true) {
      if (at - begin >= 16) {
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + at - 16)), ff)));
        if (m != 0) {
          at = at - 16 + static_cast<std::size_t>(31 - __builtin_clz(m));
          break;
        }
        at -= 16;
      } else if (out[--at] == 0xFF) {
        break;
      }
    }
    std::memmove(out + at + 1 + shift, out + at + 1, tail - at - 1);
    out[at + shift] = 0;
    out[at + shift - 1] = 0xFF;
    tail = at;
  }
  pos = end + count;
  raw_from = pos;
}

Result<std::size_t> encode_bgrx_with(const Kernels& k, const std::uint8_t* pixels, std::uint32_t width,
                                     std::uint32_t height, std::size_t row_bytes, int quality,
                                     std::span<std::uint8_t> out, ChromaPadding padding) {
  if (pixels == nullptr || width == 0 || height == 0 || width > max_dimension || height > max_dimension ||
      row_bytes < std::size_t{width} * 4 || quality < 1 || quality > 100)
    return fail(ErrorKind::invalid_data);

  std::uint8_t luma[64], chroma[64];
  scaled_table(std_luma_quant, quality, luma);
  scaled_table(std_chroma_quant, quality, chroma);
  QuantRecip q_luma, q_chroma;
  make_quant(luma, q_luma);
  make_quant(chroma, q_chroma);
  const Tables& t = tables();

  const std::vector<std::uint8_t> head = headers(width, height, luma, chroma);
  if (out.size() < head.size() + 2) return fail(ErrorKind::invalid_data);
  std::memcpy(out.data(), head.data(), head.size());

  BitWriter w;
  w.out = out.data();
  w.cap = out.size() - 2;  // room for the end-of-image marker
  w.pos = w.raw_from = head.size();

  const std::size_t mcus_x = (width + 15) / 16;
  const std::size_t y_stride = mcus_x * 16, c_stride = mcus_x * 8;
  std::vector<std::int16_t> yplane(16 * y_stride), cbplane(8 * c_stride), crplane(8 * c_stride);
  const std::size_t pairs = width / 2;  // whole 2-pixel pairs read in place
  const std::size_t used_pairs = (width + 1) / 2;
  alignas(32) std::int16_t block[2][64];
  int pred_y = 0, pred_cb = 0, pred_cr = 0;

  const std::uint8_t *prev0 = nullptr, *prev1 = nullptr;  // the row pair converted last
  int prev_r = 0;
  auto same_row = [&](const std::uint8_t* a, const std::uint8_t* b) {
    return a == b || same_bytes(a, b, std::size_t{width} * 4);
  };
  for (std::uint32_t my = 0; my * 16 < height; ++my) {
    for (int r = 0; r < 8; ++r) {
      const std::uint32_t r0 = std::min(my * 16 + 2 * r, height - 1), r1 = std::min(r0 + 1, height - 1);
      const std::uint8_t* row0 = pixels + r0 * row_bytes;
      const std::uint8_t* row1 = pixels + r1 * row_bytes;
      std::int16_t* y0 = &yplane[(2 * r) * y_stride];
      std::int16_t* y1 = &yplane[(2 * r + 1) * y_stride];
      std::int16_t* cb = &cbplane[r * c_stride];
      std::int16_t* cr = &crplane[r * c_stride];
      // A pair of rows equal to the last one converted gives the same samples: copy them (the
      // last pair's samples are still in the planes, also across a macroblock row).
      if (k.shortcuts && prev0 != nullptr && same_row(row0, prev0) && same_row(row1, prev1)) {
        std::memcpy(y0, &yplane[(2 * prev_r) * y_stride], y_stride * sizeof(std::int16_t));
        std::memcpy(y1, &yplane[(2 * prev_r + 1) * y_stride], y_stride * sizeof(std::int16_t));
        std::memcpy(cb, &cbplane[prev_r * c_stride], c_stride * sizeof(std::int16_t));
        std::memcpy(cr, &crplane[prev_r * c_stride], c_stride * sizeof(std::int16_t));
        prev0 = row0;
        prev1 = row1;
        prev_r = r;
        continue;
      }
      prev0 = row0;
      prev1 = row1;
      prev_r = r;
      k.bgrx_to_ycc420(row0, row1, pairs, y0, y1, cb, cr);
      // The last column paired with a copy of itself: the last chroma sample of an odd width,
      // and the other padding's fill.
      std::int16_t last_y[4], last_cb = 0, last_cr = 0;
      if ((width & 1) || (padding == ChromaPadding::last_pixel && used_pairs < c_stride)) {
        std::uint8_t e0[8], e1[8];
        std::memcpy(e0, row0 + 4 * (width - 1), 4);
        std::memcpy(e0 + 4, e0, 4);
        std::memcpy(e1, row1 + 4 * (width - 1), 4);
        std::memcpy(e1 + 4, e1, 4);
        ycc420_pair_scalar(e0, e1, last_y, last_y + 2, &last_cb, &last_cr);
        if (width & 1) {
          y0[width - 1] = last_y[0];
          y1[width - 1] = last_y[2];
          cb[pairs] = last_cb;
          cr[pairs] = last_cr;
        }
      }
      for (std::size_t x = width; x < y_stride; ++x) {
        y0[x] = y0[width - 1];
        y1[x] = y1[width - 1];
      }
      if (padding == ChromaPadding::last_sample) {
        last_cb = cb[used_pairs - 1];
        last_cr = cr[used_pairs - 1];
      }
      for (std::size_t x = used_pairs; x < c_stride; ++x) {
        cb[x] = last_cb;
        cr[x] = last_cr;
      }
    }
    for (std::size_t mx = 0; mx < mcus_x; ++mx) {
      const std::int16_t* ybase = &yplane[mx * 16];
      for (int half = 0; half < 2; ++half) {  // the two blocks of each 8-row half, side by side
        const std::int16_t* left = ybase + half * 8 * y_stride;
        encode_two(k, w, left, left + 8, y_stride, q_luma, pred_y, pred_y, t.dc_luma, t.ac_luma, block);
      }
      encode_two(k, w, &cbplane[mx * 8], &crplane[mx * 8], c_stride, q_chroma, pred_cb, pred_cr, t.dc_chroma,
                 t.ac_chroma, block);
    }
    w.stuff();
    if (w.overflow) return fail(ErrorKind::invalid_data);
  }
  w.finish();
  if (w.overflow) return fail(ErrorKind::invalid_data);
  out[w.pos] = 0xFF;
  out[w.pos + 1] = 0xD9;
  return w.pos + 2;
}

Result<std::size_t> encode_bgrx(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                std::size_t row_bytes, int quality, std::span<std::uint8_t> out) {
  return encode_bgrx_with(best_kernels(), pixels, width, height, row_bytes, quality, out);
}

}  // namespace kv::jpeg
