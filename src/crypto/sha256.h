// SHA-256 (FIPS 180-4), incremental, for fingerprints and checks of files that change hands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::crypto {

constexpr std::size_t sha256_block_size = 64;
constexpr std::size_t sha256_hash_size = 32;

// Feed any number of update() calls, then finish() once; the object must not be used after it.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> data);
  void finish(std::span<std::uint8_t, sha256_hash_size> digest);

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::uint32_t h_[8];
  std::uint64_t total_ = 0;  // bytes fed so far
  std::uint8_t buf_[sha256_block_size];
  std::size_t buf_len_ = 0;  // 0..63
};

void sha256(std::span<std::uint8_t, sha256_hash_size> digest, std::span<const std::uint8_t> data);

// The processor's SHA instructions are used where it has them. For tests: false turns them off,
// true back on; the result says whether the choice could be made (true is refused without them).
bool sha256_use_cpu_instructions(bool use);

}  // namespace kv::crypto
