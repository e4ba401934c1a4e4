#include "crypto/chacha20poly1305.h"

#include <bit>
#include <cstring>

#include "base/declassify.h"
#include "base/error.h"
#include "base/wipe.h"

namespace kv::crypto {

namespace {

using u128 = unsigned __int128;

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t{load32(p)} | std::uint64_t{load32(p + 4)} << 32;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
  store32(p, static_cast<std::uint32_t>(v));
  store32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// ---- ChaCha20 ----

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

#define KV_CHACHA_QR(x, a, b, c, d) \
  x[a] += x[b];                     \
  x[d] = KV_ROTL(x[d] ^ x[a], 16);  \
  x[c] += x[d];                     \
  x[b] = KV_ROTL(x[b] ^ x[c], 12);  \
  x[a] += x[b];                     \
  x[d] = KV_ROTL(x[d] ^ x[a], 8);   \
  x[c] += x[d];                     \
  x[b] = KV_ROTL(x[b] ^ x[c], 7)

#define KV_CHACHA_DOUBLE_ROUND(x) \
  KV_CHACHA_QR(x, 0, 4, 8, 12);   \
  KV_CHACHA_QR(x, 1, 5, 9, 13);   \
  KV_CHACHA_QR(x, 2, 6, 10, 14);  \
  KV_CHACHA_QR(x, 3, 7, 11, 15);  \
  KV_CHACHA_QR(x, 0, 5, 10, 15);  \
  KV_CHACHA_QR(x, 1, 6, 11, 12);  \
  KV_CHACHA_QR(x, 2, 7, 8, 13);   \
  KV_CHACHA_QR(x, 3, 4, 9, 14)

void init_state(std::uint32_t s[16], const std::uint8_t key[32], std::uint32_t counter,
                const std::uint8_t nonce[12]) {
  s[0] = 0x61707865;  // "expand 32-byte k"
  s[1] = 0x3320646e;
  s[2] = 0x79622d32;
  s[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) s[4 + i] = load32(key + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = load32(nonce + 4 * i);
}

// One block of keystream for the counter in s[12].
void block_words(const std::uint32_t s[16], std::uint32_t out[16]) {
#define KV_ROTL(v, n) rotl(v, n)
  std::uint32_t x[16];
  std::memcpy(x, s, sizeof x);
  for (int i = 0; i < 10; ++i) {
    KV_CHACHA_DOUBLE_ROUND(x);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + s[i];
#undef KV_ROTL
}

// Four blocks at once: word i of the four blocks sits in one vector, so every operation of the
// rounds works on four blocks and the compiler maps it to SIMD registers on any target. (A plain
// array of four lanes is left scalar by g++ at -O2; the generic vector type is not.)
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));

inline u32x4 load_vec(const std::uint8_t* p) {
  u32x4 v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    for (int i = 0; i < 4; ++i) v[i] = load32(p + 4 * i);
  }
  return v;
}
inline void store_vec(std::uint8_t* p, u32x4 v) {
  if constexpr (std::endian::native == std::endian::big) {
    for (int i = 0; i < 4; ++i) store32(p + 4 * i, v[i]);
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

// XORs 256 bytes of in with the keystream of blocks s[12] .. s[12] + 3.
inline void xor_4_blocks(const std::uint32_t s[16], const std::uint8_t* in, std::uint8_t* out) {
#define KV_ROTL(v, n) (((v) << (n)) | ((v) >> (32 - (n))))
  u32x4 init[16];
  for (int i = 0; i < 16; ++i) init[i] = u32x4{} + s[i];
  init[12] += u32x4{0, 1, 2, 3};
  u32x4 x[16];
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  for (int i = 0; i < 10; ++i) {
    KV_CHACHA_DOUBLE_ROUND(x);
  }
  for (int i = 0; i < 16; ++i) x[i] += init[i];
  // Transpose each group of four words so that a vector holds 16 consecutive bytes of one block.
  for (int q = 0; q < 4; ++q) {
    u32x4 a = x[4 * q], b = x[4 * q + 1], c = x[4 * q + 2], d = x[4 * q + 3];
    u32x4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    u32x4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    u32x4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    u32x4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const std::uint8_t* ip = in + 16 * q;
    std::uint8_t* op = out + 16 * q;
    store_vec(op, load_vec(ip) ^ __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    store_vec(op + 64, load_vec(ip + 64) ^ __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    store_vec(op + 128, load_vec(ip + 128) ^ __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    store_vec(op + 192, load_vec(ip + 192) ^ __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
  }
#undef KV_ROTL
}

// What is wiped: the key-bearing state s and keystream kept in named buffers. The round variables
// are left alone: wiping them would pin them to memory (their address escaping to the wipe), slowing
// the rounds severalfold, while the register copies that hold them could not be reached anyway.
void xor_stream(std::uint32_t s[16], const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
  while (len >= 4 * chacha20_block_size) {
    xor_4_blocks(s, in, out);
    s[12] += 4;
    in += 4 * chacha20_block_size;
    out += 4 * chacha20_block_size;
    len -= 4 * chacha20_block_size;
  }
  if (len == 0) return;
  std::uint32_t ks[16];
  std::uint8_t ks_bytes[chacha20_block_size];
  while (len > 0) {
    block_words(s, ks);
    ++s[12];
    std::size_t n = len < chacha20_block_size ? len : chacha20_block_size;
    for (int i = 0; i < 16; ++i) store32(ks_bytes + 4 * i, ks[i]);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ ks_bytes[i]);
    in += n;
    out += n;
    len -= n;
  }
  secure_wipe(ks, sizeof ks);
  secure_wipe(ks_bytes, sizeof ks_bytes);
}

}  // namespace

void chacha20_block(std::span<std::uint8_t, chacha20_block_size> out, KeyView key, std::uint32_t counter,
                    Nonce nonce) {
  std::uint32_t s[16], w[16];
  init_state(s, key.data(), counter, nonce.data());
  block_words(s, w);
  for (int i = 0; i < 16; ++i) store32(out.data() + 4 * i, w[i]);
  secure_wipe(s, sizeof s);
  secure_wipe(w, sizeof w);
}

void chacha20_xor(std::uint8_t* out, const std::uint8_t* in, std::size_t len, KeyView key,
                  std::uint32_t counter, Nonce nonce) {
  std::uint64_t blocks = (static_cast<std::uint64_t>(len) + chacha20_block_size - 1) / chacha20_block_size;
  if (blocks > (std::uint64_t{1} << 32) - counter) fatal("ChaCha20: block counter would wrap");
  std::uint32_t s[16];
  init_state(s, key.data(), counter, nonce.data());
  xor_stream(s, in, out, len);
  secure_wipe(s, sizeof s);
}

// ---- Poly1305 ----
// Radix 2^64: h = h0 + h1 2^64 + h2 2^128 with h2 small; r's clamping leaves r1 divisible by 4, so
// r1 2^128 = (r1 / 4) 2^130 = 5 r1 / 4 = s1 modulo 2^130 - 5.

Poly1305::Poly1305(std::span<const std::uint8_t, poly1305_key_size> key) {
  r0_ = load64(key.data()) & 0x0FFFFFFC0FFFFFFFull;
  r1_ = load64(key.data() + 8) & 0x0FFFFFFC0FFFFFFCull;
  s1_ = r1_ + (r1_ >> 2);
  pad0_ = load64(key.data() + 16);
  pad1_ = load64(key.data() + 24);
}

Poly1305::~Poly1305() {
  secure_wipe(&r0_, sizeof r0_);
  secure_wipe(&r1_, sizeof r1_);
  secure_wipe(&s1_, sizeof s1_);
  secure_wipe(&h0_, sizeof h0_);
  secure_wipe(&h1_, sizeof h1_);
  secure_wipe(&h2_, sizeof h2_);
  secure_wipe(&pad0_, sizeof pad0_);
  secure_wipe(&pad1_, sizeof pad1_);
  secure_wipe(buf_, sizeof buf_);
}

void Poly1305::blocks(const std::uint8_t* p, std::size_t count, std::uint64_t high_bit) {
  std::uint64_t h0 = h0_, h1 = h1_, h2 = h2_;
  const std::uint64_t r0 = r0_, r1 = r1_, s1 = s1_;
  for (; count > 0; --count, p += 16) {
    // h += m, with the 2^128 bit of a full block.
    u128 t = static_cast<u128>(h0) + load64(p);
    h0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(h1) + load64(p + 8) + static_cast<std::uint64_t>(t >> 64);
    h1 = static_cast<std::uint64_t>(t);
    h2 += static_cast<std::uint64_t>(t >> 64) + high_bit;

    // h *= r, reduced only partially. h2 <= 7 and r0, s1 < 2^61 keep every product in range.
    u128 d0 = static_cast<u128>(h0) * r0 + static_cast<u128>(h1) * s1;
    u128 d1 = static_cast<u128>(h0) * r1 + static_cast<u128>(h1) * r0 + h2 * s1;
    std::uint64_t d2 = h2 * r0;
    d1 += static_cast<std::uint64_t>(d0 >> 64);
    h0 = static_cast<std::uint64_t>(d0);
    h1 = static_cast<std::uint64_t>(d1);
    h2 = d2 + static_cast<std::uint64_t>(d1 >> 64);

    // Fold the bits above 2^130 back in times 5; leaves h2 <= 4.
    std::uint64_t c = (h2 >> 2) + (h2 & ~std::uint64_t{3});
    h2 &= 3;
    t = static_cast<u128>(h0) + c;
    h0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(h1) + static_cast<std::uint64_t>(t >> 64);
    h1 = static_cast<std::uint64_t>(t);
    h2 += static_cast<std::uint64_t>(t >> 64);
  }
  h0_ = h0;
  h1_ = h1;
  h2_ = h2;
}

void Poly1305::update(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (buf_len_ > 0) {
    std::size_t take = 16 - buf_len_;
    if (take > n) take = n;
    std::memcpy(buf_ + buf_len_, p, take);
    buf_len_ += take;
    p += take;
    n -= take;
    if (buf_len_ < 16) return;
    blocks(buf_, 1, 1);
    buf_len_ = 0;
  }
  if (n >= 16) {
    blocks(p, n / 16, 1);
    p += n / 16 * 16;
    n %= 16;
  }
  if (n > 0) {
    std::memcpy(buf_, p, n);
    buf_len_ = n;
  }
}

void Poly1305::finish(std::span<std::uint8_t, poly1305_tag_size> tag) {
  if (buf_len_ > 0) {
    // A short final block carries its 1 bit right after its last byte instead of at 2^128.
    buf_[buf_len_] = 1;
    std::memset(buf_ + buf_len_ + 1, 0, 16 - buf_len_ - 1);
    blocks(buf_, 1, 0);
  }
  // Full reduction: h < 2 p here, so take h - p = h + 5 - 2^130 when that is not negative.
  u128 t = static_cast<u128>(h0_) + 5;
  std::uint64_t g0 = static_cast<std::uint64_t>(t);
  t = static_cast<u128>(h1_) + static_cast<std::uint64_t>(t >> 64);
  std::uint64_t g1 = static_cast<std::uint64_t>(t);
  std::uint64_t g2 = h2_ + static_cast<std::uint64_t>(t >> 64);
  std::uint64_t use_g = 0 - ((g2 >> 2) & 1);
  std::uint64_t h0 = (h0_ & ~use_g) | (g0 & use_g);
  std::uint64_t h1 = (h1_ & ~use_g) | (g1 & use_g);
  // tag = (h + s) mod 2^128
  t = static_cast<u128>(h0) + pad0_;
  h0 = static_cast<std::uint64_t>(t);
  h1 = h1 + pad1_ + static_cast<std::uint64_t>(t >> 64);
  store64(tag.data(), h0);
  store64(tag.data() + 8, h1);
}

void poly1305(std::span<std::uint8_t, poly1305_tag_size> tag,
              std::span<const std::uint8_t, poly1305_key_size> key, std::span<const std::uint8_t> message) {
  Poly1305 p(key);
  p.update(message);
  p.finish(tag);
}

// ---- AEAD ----

namespace {

const std::uint8_t zero_pad[16] = {};

// The AEAD's MAC: keyed with the first half of keystream block 0, over ad, padding, ciphertext,
// padding and the two lengths.
class AeadMac {
 public:
  AeadMac(const std::uint32_t state[16], std::span<const std::uint8_t> ad) : mac_(one_time_key(state)) {
    secure_wipe(otk_, sizeof otk_);
    mac_.update(ad);
    mac_.update(std::span<const std::uint8_t>(zero_pad, (16 - ad.size() % 16) % 16));
    ad_len_ = ad.size();
  }
  void update(const std::uint8_t* p, std::size_t n) { mac_.update(std::span<const std::uint8_t>(p, n)); }
  void finish(std::size_t ct_len, std::uint8_t tag[poly1305_tag_size]) {
    mac_.update(std::span<const std::uint8_t>(zero_pad, (16 - ct_len % 16) % 16));
    std::uint8_t lengths[16];
    store64(lengths, ad_len_);
    store64(lengths + 8, ct_len);
    mac_.update(lengths);
    mac_.finish(std::span<std::uint8_t, poly1305_tag_size>(tag, poly1305_tag_size));
  }

 private:
  std::span<const std::uint8_t, poly1305_key_size> one_time_key(const std::uint32_t state[16]) {
    std::uint32_t w[16];
    block_words(state, w);  // state[12] is 0 here
    for (int i = 0; i < 8; ++i) store32(otk_ + 4 * i, w[i]);
    secure_wipe(w, sizeof w);
    return otk_;
  }
  std::uint8_t otk_[poly1305_key_size];
  Poly1305 mac_;
  std::uint64_t ad_len_ = 0;
};

// Block 0 keys the MAC and the 32-bit counter must not wrap: at most 2^32 - 1 blocks of text.
constexpr std::uint64_t max_aead_text = ((std::uint64_t{1} << 32) - 1) * chacha20_block_size;

// Encrypt and authenticate in pieces small enough to stay in the first-level cache between the
// two passes.
constexpr std::size_t aead_chunk = 8192;

void seal_impl(const Key& key, const std::uint8_t nonce[12], std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> pt, std::uint8_t* out) {
  if (pt.size() > max_aead_text) fatal("AEAD: plaintext too long for one nonce");
  std::uint32_t s[16];
  init_state(s, key.data(), 0, nonce);
  AeadMac mac(s, ad);
  s[12] = 1;
  const std::uint8_t* in = pt.data();
  std::size_t left = pt.size();
  std::uint8_t* o = out;
  while (left > 0) {
    std::size_t n = left < aead_chunk ? left : aead_chunk;
    xor_stream(s, in, o, n);
    mac.update(o, n);
    in += n;
    o += n;
    left -= n;
  }
  mac.finish(pt.size(), out + pt.size());
  secure_wipe(s, sizeof s);
}

bool open_impl(const Key& key, const std::uint8_t nonce[12], std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ct_with_tag, std::uint8_t* out) {
  if (ct_with_tag.size() < aead_tag_size || ct_with_tag.size() - aead_tag_size > max_aead_text) return false;
  std::size_t ct_len = ct_with_tag.size() - aead_tag_size;
  std::uint32_t s[16];
  init_state(s, key.data(), 0, nonce);
  std::uint8_t tag[aead_tag_size];
  {
    AeadMac mac(s, ad);
    mac.update(ct_with_tag.data(), ct_len);
    mac.finish(ct_len, tag);
  }
  bool ok = ct_equal(tag, ct_with_tag.data() + ct_len, aead_tag_size);
  declassify(ok);  // the verdict is the one thing open makes public
  if (ok) {
    s[12] = 1;
    xor_stream(s, ct_with_tag.data(), out, ct_len);
  }
  secure_wipe(s, sizeof s);
  secure_wipe(tag, sizeof tag);
  return ok;
}

}  // namespace

void aead_seal(const Key& key, Nonce nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> pt, std::uint8_t* out) {
  seal_impl(key, nonce.data(), ad, pt, out);
}

bool aead_open(const Key& key, Nonce nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ct_with_tag, std::uint8_t* out) {
  return open_impl(key, nonce.data(), ad, ct_with_tag, out);
}

std::array<std::uint8_t, chacha20_nonce_size> noise_nonce_bytes(std::uint64_t counter) {
  std::array<std::uint8_t, chacha20_nonce_size> n{};
  store64(n.data() + 4, counter);
  return n;
}

void aead_seal(const Key& key, std::uint64_t noise_nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> pt, std::uint8_t* out) {
  seal_impl(key, noise_nonce_bytes(noise_nonce).data(), ad, pt, out);
}

bool aead_open(const Key& key, std::uint64_t noise_nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ct_with_tag, std::uint8_t* out) {
  return open_impl(key, noise_nonce_bytes(noise_nonce).data(), ad, ct_with_tag, out);
}

}  // namespace kv::crypto
