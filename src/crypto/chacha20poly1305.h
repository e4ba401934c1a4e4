// ChaCha20, Poly1305 and the ChaCha20-Poly1305 AEAD (RFC 8439), in the IETF form with a 12-byte
// nonce and in the Noise form whose nonce is 32 zero bits followed by a 64-bit little-endian counter.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::crypto {

constexpr std::size_t chacha20_key_size = 32;
constexpr std::size_t chacha20_nonce_size = 12;
constexpr std::size_t chacha20_block_size = 64;
constexpr std::size_t poly1305_key_size = 32;
constexpr std::size_t poly1305_tag_size = 16;
constexpr std::size_t aead_tag_size = 16;

using Key = std::array<std::uint8_t, chacha20_key_size>;
using KeyView = std::span<const std::uint8_t, chacha20_key_size>;
using Nonce = std::span<const std::uint8_t, chacha20_nonce_size>;

// One keystream block for the given block counter.
void chacha20_block(std::span<std::uint8_t, chacha20_block_size> out, KeyView key, std::uint32_t counter,
                    Nonce nonce);
// out = in XOR keystream starting at block `counter`. out may equal in (not otherwise overlap it).
// The 32-bit block counter must not wrap: len may cover at most 2^32 - counter blocks.
void chacha20_xor(std::uint8_t* out, const std::uint8_t* in, std::size_t len, KeyView key,
                  std::uint32_t counter, Nonce nonce);

// Incremental Poly1305 with a one-time 32-byte key (r || s). Wipes its state on destruction; after
// finish() the object must not be used again.
class Poly1305 {
 public:
  explicit Poly1305(std::span<const std::uint8_t, poly1305_key_size> key);
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;

  void update(std::span<const std::uint8_t> data);
  void finish(std::span<std::uint8_t, poly1305_tag_size> tag);

 private:
  void blocks(const std::uint8_t* p, std::size_t count, std::uint64_t high_bit);

  std::uint64_t r0_, r1_, s1_;              // clamped r, and s1 = r1 + r1/4 for the reduction by 5
  std::uint64_t h0_ = 0, h1_ = 0, h2_ = 0;  // accumulator, h2 holds bits 128 and up
  std::uint64_t pad0_, pad1_;               // s, added at the end
  std::uint8_t buf_[16];
  std::size_t buf_len_ = 0;
};

void poly1305(std::span<std::uint8_t, poly1305_tag_size> tag,
              std::span<const std::uint8_t, poly1305_key_size> key, std::span<const std::uint8_t> message);

// AEAD_CHACHA20_POLY1305. seal writes pt.size() + 16 bytes (ciphertext, then tag) to out; open
// checks the tag in constant time before it decrypts anything and writes ct_with_tag.size() - 16
// bytes to out only when the tag is right. It returns false for a wrong tag or an input shorter
// than the tag. out may equal the input pointer (in place); it must not otherwise overlap it. Texts
// are limited to 2^38 - 64 bytes (the 32-bit block counter); seal stops the program beyond that.
void aead_seal(const Key& key, Nonce nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> pt, std::uint8_t* out);
[[nodiscard]] bool aead_open(const Key& key, Nonce nonce, std::span<const std::uint8_t> ad,
                             std::span<const std::uint8_t> ct_with_tag, std::uint8_t* out);

// The same with the Noise nonce: 4 zero bytes, then noise_nonce in little-endian order.
void aead_seal(const Key& key, std::uint64_t noise_nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> pt, std::uint8_t* out);
[[nodiscard]] bool aead_open(const Key& key, std::uint64_t noise_nonce, std::span<const std::uint8_t> ad,
                             std::span<const std::uint8_t> ct_with_tag, std::uint8_t* out);

// The 12-byte nonce the Noise form uses for a counter.
std::array<std::uint8_t, chacha20_nonce_size> noise_nonce_bytes(std::uint64_t counter);

}  // namespace kv::crypto
