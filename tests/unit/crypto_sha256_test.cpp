#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "crypto/sha256.h"

namespace kv::crypto {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string digest_in_pieces(std::string_view msg, std::size_t step) {
  Sha256 s;
  for (std::size_t off = 0; off < msg.size(); off += step) s.update(bytes_of(msg.substr(off, step)));
  std::uint8_t d[32];
  s.finish(d);
  return to_hex(d);
}

// The FIPS 180-4 examples (NIST's SHA-256 example values), whole and in pieces on both sides of
// the 64-byte block edge; the 56-byte message puts the length into a second padding block.
TEST(Sha256, NistExamplesWholeAndInPieces) {
  struct Case {
    std::string message;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The processor's SHA instructions where it has them, and the portable rounds.
  for (bool cpu : {true, false}) {
    if (!sha256_use_cpu_instructions(cpu)) {
      std::cout << "[          ] no SHA instructions here: the portable rounds only\n";
      continue;
    }
    for (const auto& c : cases) {
      std::uint8_t d[32];
      sha256(d, bytes_of(c.message));
      EXPECT_EQ(to_hex(d), c.digest) << c.message.size() << " bytes, cpu " << cpu;
      for (std::size_t step : {1u, 55u, 63u, 64u, 65u, 32000u})
        EXPECT_EQ(digest_in_pieces(c.message, step), c.digest)
            << c.message.size() << " bytes, step " << step << ", cpu " << cpu;
    }
  }
  sha256_use_cpu_instructions(true);
}

}  // namespace
}  // namespace kv::crypto
