// BLAKE2s (RFC 7693), HMAC-BLAKE2s and the HKDF of the Noise framework built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::crypto {

constexpr std::size_t blake2s_block_size = 64;
constexpr std::size_t blake2s_hash_size = 32;
constexpr std::size_t blake2s_max_key_size = 32;

// Incremental BLAKE2s with a digest of 1..32 bytes and an optional key of 0..32 bytes (sizes outside
// these ranges are a programming error and stop the program). The state is wiped by the destructor;
// after finish() the object must not be used again.
class Blake2s {
 public:
  explicit Blake2s(std::size_t digest_size = blake2s_hash_size, std::span<const std::uint8_t> key = {});
  ~Blake2s();
  Blake2s(const Blake2s&) = delete;
  Blake2s& operator=(const Blake2s&) = delete;

  void update(std::span<const std::uint8_t> data);
  // Writes digest_size bytes.
  void finish(std::uint8_t* digest);

 private:
  // Compresses count whole blocks; with last, the final one is the message's last block.
  void compress(const std::uint8_t* blocks, std::size_t count, bool last);

  std::uint32_t h_[8];
  std::uint32_t t_[2] = {0, 0};  // bytes compressed so far, 64-bit counter in two words
  std::uint8_t buf_[blake2s_block_size];
  std::size_t buf_len_ = 0;  // 0..64; a full block is held back until more data arrives
  std::size_t digest_size_;
};

// BLAKE2s-256 of data, keyed when key is not empty (at most 32 bytes).
void blake2s_256(std::span<std::uint8_t, blake2s_hash_size> digest, std::span<const std::uint8_t> data,
                 std::span<const std::uint8_t> key = {});

// HMAC (RFC 2104) over BLAKE2s-256 with its 64-byte block, as Noise defines HMAC-HASH. Keys longer
// than a block are hashed first.
void hmac_blake2s(std::span<std::uint8_t, blake2s_hash_size> mac, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> data);

// Noise HKDF(chaining_key, input_key_material, 2 or 3 outputs). Any output may be the chaining
// key's own storage (it is read before the first output is written).
using HashOut = std::span<std::uint8_t, blake2s_hash_size>;
void noise_hkdf(std::span<const std::uint8_t, blake2s_hash_size> chaining_key,
                std::span<const std::uint8_t> input_key_material, HashOut out1, HashOut out2);
void noise_hkdf(std::span<const std::uint8_t, blake2s_hash_size> chaining_key,
                std::span<const std::uint8_t> input_key_material, HashOut out1, HashOut out2, HashOut out3);

}  // namespace kv::crypto
