#include "crypto/blake2s.h"

#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/wipe.h"

namespace kv::crypto {

namespace {

constexpr std::uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t v[16], int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// One round with its message schedule fixed at compile time, so that the word picks are register
// moves rather than table loads.
template <std::size_t R>
inline void round(std::uint32_t v[16], const std::uint32_t m[16]) {
  constexpr const std::uint8_t* s = sigma[R];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

template <std::size_t... R>
inline void all_rounds(std::uint32_t v[16], const std::uint32_t m[16], std::index_sequence<R...>) {
  (round<R>(v, m), ...);
}

}  // namespace

Blake2s::Blake2s(std::size_t digest_size, std::span<const std::uint8_t> key) : digest_size_(digest_size) {
  if (digest_size == 0 || digest_size > blake2s_hash_size || key.size() > blake2s_max_key_size) {
    fatal("BLAKE2s: digest or key size out of range");
  }
  std::memcpy(h_, iv, sizeof h_);
  // Parameter block: digest length, key length, fanout 1, depth 1; the rest zero.
  h_[0] ^=
      0x01010000u ^ static_cast<std::uint32_t>(key.size() << 8) ^ static_cast<std::uint32_t>(digest_size);
  std::memset(buf_, 0, sizeof buf_);
  if (!key.empty()) {
    // The key, zero-padded to a full block, is the first block of input.
    std::memcpy(buf_, key.data(), key.size());
    buf_len_ = blake2s_block_size;
  }
}

Blake2s::~Blake2s() {
  secure_wipe(h_, sizeof h_);
  secure_wipe(buf_, sizeof buf_);
}

// The round variables m and v are not wiped: that would pin them to memory (their address escaping
// to the wipe) and slow the rounds, while the register copies that hold them cannot be reached. The
// chaining value and the buffer, which outlive a call, are wiped.
void Blake2s::compress(const std::uint8_t* blocks, std::size_t count, bool last) {
  std::uint32_t m[16];
  std::uint32_t v[16];
  for (; count > 0; --count, blocks += blake2s_block_size) {
    // Bytes counted include this block; the final block counts only its real length.
    auto len = static_cast<std::uint32_t>(last && count == 1 ? buf_len_ : blake2s_block_size);
    t_[0] += len;
    if (t_[0] < len) ++t_[1];
    for (int i = 0; i < 16; ++i) m[i] = load32(blocks + 4 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = iv[i];
    }
    v[12] ^= t_[0];
    v[13] ^= t_[1];
    if (last && count == 1) v[14] = ~v[14];
    all_rounds(v, m, std::make_index_sequence<10>{});
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  }
}

void Blake2s::update(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    // The final block must be compressed with the last-block flag, so a full buffer is only
    // compressed once more input shows it was not the last.
    if (buf_len_ == blake2s_block_size) {
      compress(buf_, 1, false);
      buf_len_ = 0;
    }
    if (buf_len_ == 0 && n > blake2s_block_size) {
      std::size_t blocks = (n - 1) / blake2s_block_size;
      compress(p, blocks, false);
      p += blocks * blake2s_block_size;
      n -= blocks * blake2s_block_size;
    }
    std::size_t take = blake2s_block_size - buf_len_;
    if (take > n) take = n;
    std::memcpy(buf_ + buf_len_, p, take);
    buf_len_ += take;
    p += take;
    n -= take;
  }
}

void Blake2s::finish(std::uint8_t* digest) {
  std::memset(buf_ + buf_len_, 0, blake2s_block_size - buf_len_);
  compress(buf_, 1, true);
  std::uint8_t full[blake2s_hash_size];
  for (int i = 0; i < 8; ++i) store32(full + 4 * i, h_[i]);
  std::memcpy(digest, full, digest_size_);
  secure_wipe(full, sizeof full);
}

void blake2s_256(std::span<std::uint8_t, blake2s_hash_size> digest, std::span<const std::uint8_t> data,
                 std::span<const std::uint8_t> key) {
  Blake2s b(blake2s_hash_size, key);
  b.update(data);
  b.finish(digest.data());
}

namespace {

// HMAC over the concatenation of up to two parts (Noise's HKDF feeds "output || counter byte").
void hmac_two(std::uint8_t mac[blake2s_hash_size], std::span<const std::uint8_t> key,
              std::span<const std::uint8_t> part1, std::span<const std::uint8_t> part2) {
  std::uint8_t k[blake2s_block_size] = {};
  if (key.size() > blake2s_block_size) {
    blake2s_256(std::span(k).first<blake2s_hash_size>(), key);  // the rest of k stays zero
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  std::uint8_t pad[blake2s_block_size];
  std::uint8_t inner[blake2s_hash_size];

  for (std::size_t i = 0; i < blake2s_block_size; ++i) pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
  {
    Blake2s b;
    b.update(pad);
    b.update(part1);
    b.update(part2);
    b.finish(inner);
  }
  for (std::size_t i = 0; i < blake2s_block_size; ++i) pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x5C);
  {
    Blake2s b;
    b.update(pad);
    b.update(inner);
    b.finish(mac);
  }
  secure_wipe(k, sizeof k);
  secure_wipe(pad, sizeof pad);
  secure_wipe(inner, sizeof inner);
}

// out3 null: two outputs.
void hkdf(std::span<const std::uint8_t, blake2s_hash_size> chaining_key,
          std::span<const std::uint8_t> input_key_material, std::uint8_t* out1, std::uint8_t* out2,
          std::uint8_t* out3) {
  std::uint8_t temp_key[blake2s_hash_size];
  std::uint8_t prev[blake2s_hash_size];
  hmac_two(temp_key, chaining_key, input_key_material, {});

  const std::uint8_t one = 0x01, two = 0x02, three = 0x03;
  hmac_two(prev, temp_key, std::span<const std::uint8_t>(&one, 1), {});
  std::memcpy(out1, prev, sizeof prev);
  hmac_two(prev, temp_key, prev, std::span<const std::uint8_t>(&two, 1));
  std::memcpy(out2, prev, sizeof prev);
  if (out3 != nullptr) {
    hmac_two(prev, temp_key, prev, std::span<const std::uint8_t>(&three, 1));
    std::memcpy(out3, prev, sizeof prev);
  }
  secure_wipe(temp_key, sizeof temp_key);
  secure_wipe(prev, sizeof prev);
}

}  // namespace

void hmac_blake2s(std::span<std::uint8_t, blake2s_hash_size> mac, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> data) {
  hmac_two(mac.data(), key, data, {});
}

void noise_hkdf(std::span<const std::uint8_t, blake2s_hash_size> chaining_key,
                std::span<const std::uint8_t> input_key_material, HashOut out1, HashOut out2) {
  hkdf(chaining_key, input_key_material, out1.data(), out2.data(), nullptr);
}

void noise_hkdf(std::span<const std::uint8_t, blake2s_hash_size> chaining_key,
                std::span<const std::uint8_t> input_key_material, HashOut out1, HashOut out2, HashOut out3) {
  hkdf(chaining_key, input_key_material, out1.data(), out2.data(), out3.data());
}

}  // namespace kv::crypto
