// Baseline (and extended 8-bit) Huffman decoder. Scans decode into whole component planes, which
// are then upsampled and converted to B, G, R, 0 rows. Every read is bounded by the file, every
// write by the planes sized from a frame header that passed the caller's limits; each step of the
// entropy decoder consumes bits or fails, and past the data it reads zeros that it then refuses.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <memory>

#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {
namespace {

constexpr int lookahead_bits = 10;
constexpr int max_scan_components = 4;
constexpr int max_blocks_in_mcu = 10;

unexpected<Error> refuse(DecodeError e) {
  return fail(e == DecodeError::truncated ? ErrorKind::end_of_input : ErrorKind::invalid_data,
              static_cast<int>(e));
}

struct HuffDecodeTable {
  bool defined = false;
  std::uint16_t lookup[1 << lookahead_bits];  // (length << 8) | symbol; 0 for longer codes
  std::int32_t maxcode[18];                   // largest code of each length, -1 if none
  std::int32_t valoffset[17];                 // symbol index = code + valoffset[len]
  std::uint8_t symbols[256];
  // For AC tables: a short code and its value bits together, decoded in one step:
  // (value << 16) | (run << 8) | total length; 0 where the lookup table must be used.
  std::int32_t fast_ac[1 << lookahead_bits];
  // For DC tables: (difference << 16) | total length of a short code and its bits; 0 otherwise.
  std::int32_t fast_dc[1 << lookahead_bits];
};

// Builds the decoding tables; false for an over-subscribed code (more codes than fit).
bool build_huffman(const std::uint8_t counts[16], const std::uint8_t* symbols, int nsymbols,
                   HuffDecodeTable& t) {
  std::memcpy(t.symbols, symbols, static_cast<std::size_t>(nsymbols));
  std::memset(t.lookup, 0, sizeof t.lookup);
  std::int32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    const int n = counts[len - 1];
    // The codes of this length must fit in len bits, leaving the all-ones code unused; checked
    // before any of them is written into the lookup table.
    if (code + n >= (1 << len)) return false;
    t.valoffset[len] = k - code;
    for (int i = 0; i < n; ++i, ++k, ++code) {
      if (len <= lookahead_bits) {
        const int spread = lookahead_bits - len;
        const std::uint16_t entry = static_cast<std::uint16_t>((len << 8) | t.symbols[k]);
        for (int j = 0; j < (1 << spread); ++j) t.lookup[(code << spread) | j] = entry;
      }
    }
    t.maxcode[len] = n ? code - 1 : -1;
    code <<= 1;
  }
  t.maxcode[17] = 0x7FFFFFFF;
  for (unsigned look = 0; look < (1u << lookahead_bits); ++look) {
    t.fast_ac[look] = 0;
    const std::uint16_t e = t.lookup[look];
    const int len = e >> 8, run = (e >> 4) & 15, size = e & 15;
    if (e == 0 || size == 0 || len + size > lookahead_bits) continue;
    const int bits = static_cast<int>(look >> (lookahead_bits - len - size)) & ((1 << size) - 1);
    const int value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    t.fast_ac[look] =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | (run << 8) | (len + size);
  }
  // The same for DC tables, whose symbols are the sizes alone (a size of 0 is a difference of 0).
  for (unsigned look = 0; look < (1u << lookahead_bits); ++look) {
    t.fast_dc[look] = 0;
    const std::uint16_t e = t.lookup[look];
    const int len = e >> 8, size = e & 0xFF;
    if (e == 0 || size > 11 || len + size > lookahead_bits) continue;
    int value = 0;
    if (size) {
      const int bits = static_cast<int>(look >> (lookahead_bits - len - size)) & ((1 << size) - 1);
      value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    }
    t.fast_dc[look] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | (len + size);
  }
  t.defined = true;
  return true;
}

struct BitReader {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint64_t acc = 0;  // valid bits at the top
  int nbits = 0;
  int fake_bits = 0;  // zero bits fed after the data ended (at a marker or the end of the file)
  bool at_marker = false;

  void refill() {
    // Eight bytes at once while none of them can be a marker or a stuffed byte.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      word = __builtin_bswap64(word);
      const std::uint64_t inv = ~word;
      if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
        const int take = (64 - nbits) >> 3;
        const int now = nbits + 8 * take;
        acc = (acc | (word >> nbits)) & (now == 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> now));
        nbits = now;
        p += take;
        return;
      }
    }
    while (nbits <= 56) {
      unsigned b = 0;
      if (at_marker || p >= end) {
        at_marker = true;
        fake_bits += 8;
      } else {
        b = *p;
        if (b == 0xFF) {
          if (p + 1 < end && p[1] == 0x00) {
            p += 2;
          } else {  // a marker (or the file's end): stop before it
            at_marker = true;
            fake_bits += 8;
            b = 0;
          }
        } else {
          ++p;
        }
      }
      acc |= std::uint64_t(b) << (56 - nbits);
      nbits += 8;
    }
  }
  void ensure(int n) {
    if (nbits < n) refill();
  }
  unsigned peek(int n) const { return static_cast<unsigned>(acc >> (64 - n)); }
  void skip(int n) {
    acc <<= n;
    nbits -= n;
  }
  // n in 1..16; the caller ensured the bits.
  int get(int n) {
    const unsigned v = peek(n);
    skip(n);
    return static_cast<int>(v);
  }
  bool overread() const { return fake_bits > nbits; }
  void reset() {
    acc = 0;
    nbits = 0;
    fake_bits = 0;
    at_marker = false;
  }
};

// -1 for a code the table lacks.
inline int decode_symbol(BitReader& br, const HuffDecodeTable& t) {
  const std::uint16_t e = t.lookup[br.peek(lookahead_bits)];
  if (e != 0) {
    br.skip(e >> 8);
    return e & 0xFF;
  }
  for (int len = lookahead_bits + 1; len <= 16; ++len) {
    const std::int32_t code = static_cast<std::int32_t>(br.peek(len));
    if (code <= t.maxcode[len]) {
      br.skip(len);
      return t.symbols[code + t.valoffset[len]];
    }
  }
  return -1;
}

inline int extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

// Eight 16-byte stores: the compiler's own memset of these 128 bytes is a string store, whose
// start-up costs more than the decoding of a sparse block.
inline void clear_block(std::int16_t coef[64]) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(coef + i), zero);
}

inline std::int16_t saturate16(std::int64_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline std::int16_t saturate16_32(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
  std::size_t width = 0, height = 0;  // samples that belong to the picture
  std::size_t stride = 0, rows = 0;   // the plane, padded to whole MCUs
  // Not cleared: every sample that is read back lies in a block some scan decoded, and a
  // component without its scan fails the decode. Part of the decoder's planes_.
  std::uint8_t* plane = nullptr;
  bool decoded = false;
};

struct Frame {
  bool present = false;
  std::uint32_t width = 0, height = 0;
  int ncomp = 0, hmax = 1, vmax = 1;
  std::array<Component, 4> comp;
};

// The planes of this thread's last decode, kept for its next one: a viewer's frames have one size,
// and planes allocated afresh for each frame come as new pages from the system (the Windows heap
// maps blocks this large afresh and unmaps them when freed), whose faults and zeroing took a third
// of a screen decode there. Planes larger than this are given back.
struct SparePlanes {
  std::unique_ptr<std::uint8_t[]> memory;
  std::size_t size = 0;
};
thread_local SparePlanes spare_planes;
constexpr std::size_t max_kept_planes = std::size_t{32} << 20;

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> file, const Kernels* k) : f_(file), k_(k) {}
  ~Decoder() {
    if (planes_ && planes_size_ <= max_kept_planes && planes_size_ >= spare_planes.size)
      spare_planes = {std::move(planes_), planes_size_};
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads markers up to the frame header (header_only) or through the end of the image.
  Status run(bool header_only, const Limits* limits);
  const Frame& frame() const { return frame_; }

 private:
  Status parse_frame(std::size_t at, std::size_t len, std::uint8_t marker);
  Status parse_quant(std::size_t at, std::size_t len);
  Status parse_huffman(std::size_t at, std::size_t len);
  Status parse_scan(std::size_t at, std::size_t len, std::size_t& next);
  Status allocate(const Limits& limits);
  // Entropy-decodes and dequantises one block into coef; any_ac tells whether it has AC terms.
  Status decode_block(BitReader& br, int& pred, const HuffDecodeTable& dc, const HuffDecodeTable& ac,
                      const std::uint16_t* q, std::int16_t coef[64], bool& any_ac);
  Status find_marker_after_data(BitReader& br, std::size_t& next, std::uint8_t& marker);

  std::span<const std::uint8_t> f_;
  const Kernels* k_;
  Frame frame_;
  std::uint16_t quant_[4][64] = {};  // zig-zag order
  bool quant_defined_[4] = {};
  HuffDecodeTable dc_[4], ac_[4];
  unsigned restart_interval_ = 0;
  std::unique_ptr<std::uint8_t[]> planes_;  // every component's plane
  std::size_t planes_size_ = 0;
};

Status Decoder::parse_frame(std::size_t at, std::size_t len, std::uint8_t marker) {
  if (frame_.present) return refuse(DecodeError::bad_marker);
  if (len < 6) return refuse(DecodeError::bad_frame);
  const std::uint8_t* s = f_.data() + at;
  if (s[0] != 8) return refuse(DecodeError::precision);
  (void)marker;
  frame_.height = (s[1] << 8) | s[2];
  frame_.width = (s[3] << 8) | s[4];
  frame_.ncomp = s[5];
  if (frame_.width == 0 || frame_.height == 0) return refuse(DecodeError::bad_frame);
  if ((frame_.ncomp != 1 && frame_.ncomp != 3) || len != 6 + 3 * std::size_t(frame_.ncomp))
    return refuse(DecodeError::bad_frame);
  for (int i = 0; i < frame_.ncomp; ++i) {
    Component& c = frame_.comp[i];
    c.id = s[6 + 3 * i];
    c.h = s[7 + 3 * i] >> 4;
    c.v = s[7 + 3 * i] & 15;
    c.tq = s[8 + 3 * i];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return refuse(DecodeError::bad_frame);
    for (int j = 0; j < i; ++j)
      if (frame_.comp[j].id == c.id) return refuse(DecodeError::bad_frame);
    frame_.hmax = std::max(frame_.hmax, c.h);
    frame_.vmax = std::max(frame_.vmax, c.v);
  }
  if (frame_.ncomp == 1) {  // a single component is coded block by block whatever its factors say
    frame_.comp[0].h = frame_.comp[0].v = 1;
    frame_.hmax = frame_.vmax = 1;
  }
  for (int i = 0; i < frame_.ncomp; ++i) {
    const Component& c = frame_.comp[i];
    if (frame_.hmax % c.h != 0 || frame_.vmax % c.v != 0) return refuse(DecodeError::bad_frame);
  }
  frame_.present = true;
  return {};
}

Status Decoder::allocate(const Limits& limits) {
  const std::uint64_t w = frame_.width, h = frame_.height;
  if (w > limits.max_width || h > limits.max_height ||
      w * h * std::uint64_t(frame_.ncomp) > limits.max_buffer)
    return refuse(DecodeError::too_large);
  const std::size_t mcus_x = (w + 8 * frame_.hmax - 1) / (8 * frame_.hmax);
  const std::size_t mcus_y = (h + 8 * frame_.vmax - 1) / (8 * frame_.vmax);
  std::size_t offset[4] = {}, total = 0;
  for (int i = 0; i < frame_.ncomp; ++i) {
    Component& c = frame_.comp[i];
    c.width = (w * c.h + frame_.hmax - 1) / frame_.hmax;
    c.height = (h * c.v + frame_.vmax - 1) / frame_.vmax;
    c.stride = mcus_x * c.h * 8;
    c.rows = mcus_y * c.v * 8;
    offset[i] = total;
    total += (c.stride * c.rows + 63) & ~std::size_t{63};
  }
  if (spare_planes.size >= total) {
    planes_ = std::move(spare_planes.memory);
    planes_size_ = spare_planes.size;
    spare_planes.size = 0;
  } else {
    planes_.reset(new std::uint8_t[total]);
    planes_size_ = total;
  }
  for (int i = 0; i < frame_.ncomp; ++i) frame_.comp[i].plane = planes_.get() + offset[i];
  return {};
}

Status Decoder::parse_quant(std::size_t at, std::size_t len) {
  const std::uint8_t* s = f_.data() + at;
  std::size_t i = 0;
  while (i < len) {
    const int pq = s[i] >> 4, tq = s[i] & 15;
    if (pq > 1 || tq > 3) return refuse(DecodeError::bad_table);
    const std::size_t n = pq ? 128 : 64;
    if (len - i - 1 < n) return refuse(DecodeError::bad_table);
    for (int k = 0; k < 64; ++k) {
      quant_[tq][k] =
          pq ? static_cast<std::uint16_t>((s[i + 1 + 2 * k] << 8) | s[i + 2 + 2 * k]) : s[i + 1 + k];
      // A zero step is not a table (entries are 1-255, or 1-65535 in 16 bits): it would wipe
      // every coefficient it scales.
      if (quant_[tq][k] == 0) return refuse(DecodeError::bad_table);
    }
    quant_defined_[tq] = true;
    i += 1 + n;
  }
  return {};
}

Status Decoder::parse_huffman(std::size_t at, std::size_t len) {
  const std::uint8_t* s = f_.data() + at;
  std::size_t i = 0;
  while (i < len) {
    if (len - i < 17) return refuse(DecodeError::bad_table);
    const int tc = s[i] >> 4, th = s[i] & 15;
    if (tc > 1 || th > 3) return refuse(DecodeError::bad_table);
    int total = 0;
    for (int k = 0; k < 16; ++k) total += s[i + 1 + k];
    if (total > 256 || len - i - 17 < std::size_t(total)) return refuse(DecodeError::bad_table);
    HuffDecodeTable& t = tc ? ac_[th] : dc_[th];
    t.defined = false;
    if (!build_huffman(s + i + 1, s + i + 17, total, t)) return refuse(DecodeError::bad_table);
    i += 17 + std::size_t(total);
  }
  return {};
}

Status Decoder::decode_block(BitReader& br, int& pred, const HuffDecodeTable& dc, const HuffDecodeTable& ac,
                             const std::uint16_t* q, std::int16_t coef[64], bool& any_ac) {
  br.ensure(32);
  int diff = 0;
  int s;
  if (const std::int32_t f = dc.fast_dc[br.peek(lookahead_bits)]; f != 0) {
    br.skip(f & 0xFF);
    diff = f >> 16;
  } else {
    s = decode_symbol(br, dc);
    if (s < 0 || s > 11) return refuse(DecodeError::bad_data);
    if (s) {
      br.ensure(32);
      diff = extend(br.get(s), s);
    }
  }
  pred = static_cast<int>(static_cast<std::uint32_t>(pred) + static_cast<std::uint32_t>(diff));
  any_ac = false;
  // A block that ends right after its DC (most of a screen) needs no cleared coefficients.
  // The first AC code's fast entry is looked up before that test: most blocks with AC terms
  // start with a short code, which then costs no second lookup.
  br.ensure(32);
  std::int32_t f = ac.fast_ac[br.peek(lookahead_bits)];
  if (f == 0) {
    if (const std::uint16_t e = ac.lookup[br.peek(lookahead_bits)]; (e & 0xFF) == 0 && e != 0) {
      br.skip(e >> 8);
      coef[0] = saturate16(std::int64_t(pred) * q[0]);
      return {};
    }
  }
  clear_block(coef);
  coef[0] = saturate16(std::int64_t(pred) * q[0]);
  // (A block of zero runs alone then takes the inverse DCT, which gives the same flat pixels.)
  any_ac = true;
  for (int k = 1;;) {
    // Short codes with their values (at most 10 bits each), three from each 32 bits ensured. A
    // lookup that finds none goes straight to the full decode below, which reads the same bits.
    for (int step = 0; f != 0;) {
      br.skip(f & 0xFF);
      k += (f >> 8) & 0xFF;
      if (k > 63) return refuse(DecodeError::bad_data);
      // |value| < 2^9 and steps < 2^16: the product fits in 32 bits.
      coef[zigzag_to_natural[k]] = saturate16_32((f >> 16) * q[k]);
      if (++k > 63) return {};
      if (++step == 3) {
        br.ensure(32);
        step = 0;
      }
      f = ac.fast_ac[br.peek(lookahead_bits)];
    }
    br.ensure(32);
    const int rs = decode_symbol(br, ac);
    if (rs < 0) return refuse(DecodeError::bad_data);
    const int r = rs >> 4;
    s = rs & 15;
    if (s == 0) {
      if (r != 15) return {};  // end of block
      k += 16;
    } else {
      k += r;
      if (k > 63) return refuse(DecodeError::bad_data);
      const int v = extend(br.get(s), s);
      coef[zigzag_to_natural[k]] = saturate16(std::int64_t(v) * q[k]);
      ++k;
    }
    if (k > 63) return {};
    br.ensure(32);
    f = ac.fast_ac[br.peek(lookahead_bits)];
  }
}

// A block with only its DC term is flat: the inverse transform's own arithmetic for that case (the
// fast sets' shortcut; the scalar set runs the transform).
void fill_dc_block(std::int16_t dc, std::uint8_t* dst, std::size_t stride) {
  const int p1 = std::clamp(dc * 4, -idct_pass1_limit, idct_pass1_limit - 1);
  constexpr int shift2 = dct_const_bits + dct_pass1_bits + 3;
  const std::uint8_t px = clamp_u8((p1 * 8192 + (1 << (shift2 - 1)) + (128 << shift2)) >> shift2);
  for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, px, 8);
}

// After a scan's data or a restart interval: refuses bits read past the data, then finds the
// marker that ends it. `next` is left just past the marker.
Status Decoder::find_marker_after_data(BitReader& br, std::size_t& next, std::uint8_t& marker) {
  if (br.overread()) return refuse(DecodeError::truncated);
  const std::uint8_t* p = br.p;
  const std::uint8_t* end = f_.data() + f_.size();
  // Skip what the reader had not consumed (padding) up to a real marker.
  while (true) {
    while (p < end && *p != 0xFF) ++p;
    while (p + 1 < end && p[1] == 0xFF) ++p;  // fill bytes
    if (p + 1 >= end) return refuse(DecodeError::truncated);
    if (p[1] != 0x00) break;
    p += 2;
  }
  marker = p[1];
  next = static_cast<std::size_t>(p + 2 - f_.data());
  return {};
}

Status Decoder::parse_scan(std::size_t at, std::size_t len, std::size_t& next) {
  if (!frame_.present) return refuse(DecodeError::bad_marker);
  const std::uint8_t* s = f_.data() + at;
  if (len < 1) return refuse(DecodeError::bad_scan);
  const int ns = s[0];
  if (ns < 1 || ns > max_scan_components || len != 4 + 2 * std::size_t(ns))
    return refuse(DecodeError::bad_scan);
  Component* sc[max_scan_components];
  const HuffDecodeTable *dct[max_scan_components], *act[max_scan_components];
  int blocks = 0;
  for (int i = 0; i < ns; ++i) {
    const int id = s[1 + 2 * i], td = s[2 + 2 * i] >> 4, ta = s[2 + 2 * i] & 15;
    sc[i] = nullptr;
    for (int j = 0; j < frame_.ncomp; ++j)
      if (frame_.comp[j].id == id) sc[i] = &frame_.comp[j];
    if (sc[i] == nullptr || sc[i]->decoded) return refuse(DecodeError::bad_scan);
    for (int j = 0; j < i; ++j)
      if (sc[j] == sc[i]) return refuse(DecodeError::bad_scan);
    if (td > 3 || ta > 3) return refuse(DecodeError::bad_scan);
    if (!dc_[td].defined || !ac_[ta].defined || !quant_defined_[sc[i]->tq])
      return refuse(DecodeError::missing_table);
    dct[i] = &dc_[td];
    act[i] = &ac_[ta];
    blocks += sc[i]->h * sc[i]->v;
  }
  const std::uint8_t* tail = s + 1 + 2 * ns;
  if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return refuse(DecodeError::bad_scan);
  if (ns > 1 && blocks > max_blocks_in_mcu) return refuse(DecodeError::bad_scan);

  std::size_t mcus_x, mcus_y;
  if (ns == 1) {
    mcus_x = (sc[0]->width + 7) / 8;
    mcus_y = (sc[0]->height + 7) / 8;
  } else {
    mcus_x = (frame_.width + 8 * frame_.hmax - 1) / (8 * frame_.hmax);
    mcus_y = (frame_.height + 8 * frame_.vmax - 1) / (8 * frame_.vmax);
  }
  BitReader br;
  br.p = f_.data() + at + len;
  br.end = f_.data() + f_.size();
  int pred[max_scan_components] = {};
  const std::size_t total = mcus_x * mcus_y;
  unsigned next_rst = 0;
  std::size_t done = 0;
  alignas(32) std::int16_t coefs[max_blocks_in_mcu][64];
  for (std::size_t my = 0; my < mcus_y; ++my) {
    for (std::size_t mx = 0; mx < mcus_x; ++mx, ++done) {
      if (restart_interval_ && done > 0 && done % restart_interval_ == 0) {
        std::size_t after;
        std::uint8_t m;
        if (auto st = find_marker_after_data(br, after, m); !st) return st;
        if (m != 0xD0 + next_rst) return refuse(DecodeError::bad_restart);
        next_rst = (next_rst + 1) & 7;
        br.reset();
        br.p = f_.data() + after;
        std::fill(pred, pred + ns, 0);
      }
      // Blocks with AC terms wait for a partner, so the inverse DCT can run two at a time.
      int pending = 0;
      std::uint8_t* pending_dst[max_blocks_in_mcu];
      std::size_t pending_stride[max_blocks_in_mcu];
      for (int i = 0; i < ns; ++i) {
        Component& c = *sc[i];
        const int bh = ns == 1 ? 1 : c.h, bv = ns == 1 ? 1 : c.v;
        for (int v = 0; v < bv; ++v)
          for (int h = 0; h < bh; ++h) {
            const std::size_t bx = mx * bh + h, by = my * bv + v;
            std::uint8_t* dst = &c.plane[by * 8 * c.stride + bx * 8];
            std::int16_t* coef = coefs[pending];
            bool any_ac = false;
            if (auto st = decode_block(br, pred[i], *dct[i], *act[i], quant_[c.tq], coef, any_ac); !st)
              return st;
            if (!any_ac) {
              if (k_->shortcuts) {
                fill_dc_block(coef[0], dst, c.stride);
                continue;
              }
              std::memset(coef + 1, 0, 63 * sizeof(std::int16_t));  // the full path's inverse DCT
            }
            pending_dst[pending] = dst;
            pending_stride[pending] = c.stride;
            ++pending;
          }
      }
      int j = 0;
      for (; j + 1 < pending; j += 2)
        k_->idct2(coefs[j], pending_dst[j], pending_stride[j], coefs[j + 1], pending_dst[j + 1],
                  pending_stride[j + 1]);
      if (j < pending) k_->idct(coefs[j], pending_dst[j], pending_stride[j]);
    }
    // Stop early on a file that ended: a garbled tail must not cost a whole picture of work.
    if (br.overread()) return refuse(DecodeError::truncated);
  }
  (void)total;
  std::uint8_t m;
  if (auto st = find_marker_after_data(br, next, m); !st) return st;
  next -= 2;  // the marker loop reads it again
  for (int i = 0; i < ns; ++i) sc[i]->decoded = true;
  return {};
}

Status Decoder::run(bool header_only, const Limits* limits) {
  const std::uint8_t* d = f_.data();
  const std::size_t n = f_.size();
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return refuse(DecodeError::not_jpeg);
  std::size_t pos = 2;
  while (true) {
    if (pos >= n) return refuse(DecodeError::truncated);
    if (d[pos] != 0xFF) return refuse(DecodeError::bad_marker);
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) return refuse(DecodeError::truncated);
    const std::uint8_t m = d[pos++];
    if (m == 0xD9) {
      if (!frame_.present) return refuse(DecodeError::truncated);
      for (int i = 0; i < frame_.ncomp; ++i)
        if (!frame_.comp[i].decoded) return refuse(DecodeError::missing_component);
      return {};
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x00) return refuse(DecodeError::bad_marker);
    if (m == 0x01) continue;  // TEM: no length
    if (pos + 2 > n) return refuse(DecodeError::truncated);
    const std::size_t len = (std::size_t(d[pos]) << 8) | d[pos + 1];
    if (len < 2) return refuse(DecodeError::bad_marker);
    if (pos + len > n) return refuse(DecodeError::truncated);
    const std::size_t body = pos + 2, blen = len - 2;
    pos += len;
    switch (m) {
      case 0xC0:
      case 0xC1:
        if (auto st = parse_frame(body, blen, m); !st) return st;
        if (header_only) return {};
        if (auto st = allocate(*limits); !st) return st;
        break;
      case 0xC2:
        return refuse(DecodeError::progressive);
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xDE:
      case 0xDF:
        return refuse(DecodeError::lossless);
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        return refuse(DecodeError::arithmetic);
      case 0xC4:
        if (auto st = parse_huffman(body, blen); !st) return st;
        break;
      case 0xDB:
        if (auto st = parse_quant(body, blen); !st) return st;
        break;
      case 0xDD:
        if (blen != 2) return refuse(DecodeError::bad_marker);
        restart_interval_ = (unsigned(d[body]) << 8) | d[body + 1];
        break;
      case 0xDA:
        if (header_only) return refuse(DecodeError::bad_marker);
        if (auto st = parse_scan(body, blen, pos); !st) return st;
        break;
      case 0xDC:  // DNL: heights defined after the data are not supported
        return refuse(DecodeError::bad_frame);
      default:
        if (m < 0xE0) return refuse(DecodeError::bad_marker);
        break;  // application data and comments
    }
  }
}

// The plane rows output row y of a component is made from: the nearer one, and for the vertical
// triangle filter the other one (else the same).
struct SourceRows {
  std::size_t near, far;
};
SourceRows source_rows(const Component& c, const Frame& f, std::size_t y) {
  const int fx = f.hmax / c.h, fy = f.vmax / c.v;
  const std::size_t cy = y / fy;
  if (fx == 2 && fy == 2) return {cy, (y & 1) ? std::min(cy + 1, c.height - 1) : (cy == 0 ? 0 : cy - 1)};
  return {cy, cy};
}

bool same_plane_rows(const Component& c, std::size_t a, std::size_t b) {
  return a == b || same_bytes(&c.plane[a * c.stride], &c.plane[b * c.stride], c.width);
}

// Whether output rows y and y - 1 are made from rows of the same samples, so they are equal.
bool same_sources(const Frame& f, std::size_t y) {
  for (int i = 0; i < f.ncomp; ++i) {
    const Component& c = f.comp[i];
    const SourceRows a = source_rows(c, f, y), b = source_rows(c, f, y - 1);
    if (!same_plane_rows(c, a.near, b.near) || !same_plane_rows(c, a.far, b.far)) return false;
  }
  return true;
}

// One output row of a component at full resolution. `buf` holds at least hmax * (c.width + 16).
const std::uint8_t* component_row(const Kernels& k, const Component& c, const Frame& f, std::size_t y,
                                  std::uint8_t* buf) {
  const int fx = f.hmax / c.h, fy = f.vmax / c.v;
  if (fx == 1 && fy == 1) return &c.plane[y * c.stride];
  const SourceRows src = source_rows(c, f, y);
  const std::uint8_t* near = &c.plane[src.near * c.stride];
  if (fx == 2 && fy == 2) {
    k.upsample_h2v2(near, &c.plane[src.far * c.stride], c.width, buf);
  } else if (fx == 2 && fy == 1) {
    k.upsample_h2v1(near, c.width, buf);
  } else {  // other ratios: plain replication
    for (std::size_t x = 0; x < c.width; ++x)
      std::memset(buf + x * fx, near[x], static_cast<std::size_t>(fx));
  }
  return buf;
}

}  // namespace

const char* decode_error_text(int code) {
  switch (static_cast<DecodeError>(code)) {
    case DecodeError::none:
      return "no error";
    case DecodeError::not_jpeg:
      return "not a JPEG file";
    case DecodeError::truncated:
      return "JPEG data ends early";
    case DecodeError::bad_marker:
      return "bad JPEG marker or segment";
    case DecodeError::progressive:
      return "progressive JPEG is not supported";
    case DecodeError::arithmetic:
      return "arithmetic-coded JPEG is not supported";
    case DecodeError::lossless:
      return "lossless or hierarchical JPEG is not supported";
    case DecodeError::precision:
      return "only 8-bit JPEG samples are supported";
    case DecodeError::bad_frame:
      return "bad JPEG frame header";
    case DecodeError::too_large:
      return "JPEG picture exceeds the limits";
    case DecodeError::bad_table:
      return "bad JPEG quantisation or Huffman table";
    case DecodeError::missing_table:
      return "JPEG scan uses an undefined table";
    case DecodeError::bad_scan:
      return "bad JPEG scan header";
    case DecodeError::bad_data:
      return "corrupt JPEG entropy-coded data";
    case DecodeError::bad_restart:
      return "missing or out-of-order JPEG restart marker";
    case DecodeError::missing_component:
      return "JPEG file lacks a scan for a component";
  }
  return "unknown JPEG error";
}

Result<Header> read_header(std::span<const std::uint8_t> file) {
  Decoder d(file, nullptr);
  if (auto st = d.run(true, nullptr); !st) return fail(st.error());
  if (!d.frame().present) return refuse(DecodeError::truncated);
  return Header{d.frame().width, d.frame().height, d.frame().ncomp};
}

Result<Header> decode_bgrx_with(const Kernels& k, std::span<const std::uint8_t> file, const Limits& limits,
                                std::vector<std::uint8_t>& out) {
  Decoder d(file, &k);
  if (auto st = d.run(false, &limits); !st) return fail(st.error());
  const Frame& f = d.frame();
  const std::size_t w = f.width, h = f.height;
  out.resize(w * h * 4);
  if (f.ncomp == 1) {
    const Component& c = f.comp[0];
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* src = &c.plane[y * c.stride];
      std::uint8_t* dst = &out[y * w * 4];
      for (std::size_t x = 0; x < w; ++x) {
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = src[x];
        dst[4 * x + 3] = 0;
      }
    }
  } else {
    const std::size_t buf_len = std::size_t(f.hmax) * (w + 16) + 64;
    std::vector<std::uint8_t> rows(3 * buf_len);
    for (std::size_t y = 0; y < h; ++y) {
      // A row made from the same samples as the one above is the same (flat areas of a screen).
      if (k.shortcuts && y > 0 && same_sources(f, y)) {
        std::memcpy(&out[y * w * 4], &out[(y - 1) * w * 4], w * 4);
        continue;
      }
      const std::uint8_t* p[3];
      for (int i = 0; i < 3; ++i) p[i] = component_row(k, f.comp[i], f, y, &rows[i * buf_len]);
      k.ycc_to_bgrx(p[0], p[1], p[2], w, &out[y * w * 4]);
    }
  }
  return Header{f.width, f.height, f.ncomp};
}

Result<Header> decode_bgrx(std::span<const std::uint8_t> file, const Limits& limits,
                           std::vector<std::uint8_t>& out) {
  return decode_bgrx_with(best_kernels(), file, limits, out);
}

}  // namespace kv::jpeg
