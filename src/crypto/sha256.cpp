/*
 * Computes SHA-256 over data that arrives in pieces. update() gathers bytes into 64-byte blocks
 * and passes whole ones to compress(), which folds them into the eight state words; finish()
 * appends the padding through update() and writes the state out big-endian. compress() runs either
 * portable rounds or the x86 SHA instructions, chosen by one process-wide atomic flag, and both
 * give the same digest.
 */
#include "crypto/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define KV_SHA256_X86 1
#endif

namespace kv::crypto {

namespace {

constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_be32(const std::uint8_t* p) {
  // The first three bytes are widened before shifting, since a byte of 0x80 or more shifted by 24
  // as a plain int would reach the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

#ifdef KV_SHA256_X86
// The processor's SHA extensions: some eight times the portable rounds, which made SHA-256 most
// of a file transfer's CPU (the sender's fingerprint and check, the receiver's check).
bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // These bits must be tested before the leaf 7 query below, which overwrites the same four
  // variables.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}

std::atomic<bool> use_sha_instructions{cpu_has_sha()};

// The target attribute allows these instructions in this function alone, so it may run only where
// cpu_has_sha() returned true.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_x86(std::uint32_t* h, const std::uint8_t* blocks,
                                                              std::size_t count) {
  // Reverses the bytes in each 32-bit lane: message bytes 00 01 02 03 become the word 0x00010203.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The state as the instructions take it: ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; count > 0; --count, blocks += sha256_block_size) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    for (int i = 0; i < 16; ++i) {
      // w is a ring of four vectors. At i = 4, w[0] holds W[0..3], the oldest words, and is
      // replaced by W[16..19].
      if (i < 4) {
        w[i] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
      } else {
        // W[t-16] + s0(W[t-15]), + W[t-7], + s1(W[t-2]): four words of the schedule.
        const __m128i m = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]),
                                        _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(m, w[(i + 3) & 3]);
      }
      __m128i msg =
          _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * i)));
      // Each instruction does two rounds with the low two words of msg. The old ABEF is the new
      // CDGH, so the result goes into the other variable, and after the second call both names fit
      // again.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    // Adds the state from before the block, as the portable path does at its end.
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  // Undoes the initial shuffle, so h again holds a to h in memory order.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}
#endif

}  // namespace

bool sha256_use_cpu_instructions(bool use) {
#ifdef KV_SHA256_X86
  // Turning the instructions off succeeds on any processor; a refused request leaves the flag as
  // it was.
  if (!use || cpu_has_sha()) {
    use_sha_instructions.store(use);
    return true;
  }
#endif
  return !use;
}

Sha256::Sha256() { std::memcpy(h_, initial_state, sizeof h_); }

void Sha256::compress(const std::uint8_t* blocks, std::size_t count) {
#ifdef KV_SHA256_X86
  // Relaxed order is enough because the flag guards no other data and either path continues from
  // the same h_.
  if (use_sha_instructions.load(std::memory_order_relaxed)) return compress_x86(h_, blocks, count);
#endif
  for (; count > 0; --count, blocks += sha256_block_size) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h down to a, so each variable is copied before it is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }
}

void Sha256::update(std::span<const std::uint8_t> data) {
  total_ += data.size();
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // A partial block is completed first. With 60 bytes held and 100 arriving, 4 fill the buffer, 64
  // are compressed straight from the input and 32 are kept.
  if (buf_len_ > 0) {
    const std::size_t take = std::min(n, sha256_block_size - buf_len_);
    std::memcpy(buf_ + buf_len_, p, take);
    buf_len_ += take;
    p += take;
    n -= take;
    if (buf_len_ < sha256_block_size) return;
    compress(buf_, 1);
    buf_len_ = 0;
  }
  const std::size_t whole = n / sha256_block_size;
  if (whole > 0) compress(p, whole);
  p += whole * sha256_block_size;
  n -= whole * sha256_block_size;
  if (n > 0) std::memcpy(buf_, p, n);
  buf_len_ = n;
}

void Sha256::finish(std::span<std::uint8_t, sha256_hash_size> digest) {
  // Taken before the padding goes through update(), which adds to total_ as well.
  const std::uint64_t bits = total_ * 8;
  // 0x80, zeros up to 56 bytes into a block, then the message length in bits, big-endian.
  std::uint8_t pad[sha256_block_size * 2] = {0x80};
  // Padding ends on a block boundary: 10 buffered bytes give 46 + 8, filling one block, while 56
  // leave no room for the length and give 64 + 8, filling two.
  const std::size_t pad_len = (buf_len_ < 56 ? 56 : 120) - buf_len_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(std::span<const std::uint8_t>(pad, pad_len + 8));
  for (int i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, h_[i]);
}

// The digest is written only after all data has been read, so the two may overlap.
void sha256(std::span<std::uint8_t, sha256_hash_size> digest, std::span<const std::uint8_t> data) {
  Sha256 s;
  s.update(data);
  s.finish(digest);
}

}  // namespace kv::crypto
