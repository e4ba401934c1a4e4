/*
 * Compares BLAKE2s, its keyed form, HMAC and the Noise key derivation with stored answers read
 * from JSON files. Hashing is checked both in one call and through the incremental object, which
 * must agree for any split of the input. The tests share no state; each loads its own vectors and
 * checks how many there are where a short file could pass unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/blake2s.h"
#include "support/hex_vectors.h"
#include "support/json_lite.h"

namespace kv::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `step` must not be 0, or the loop would never advance. The last piece is cut to what is left:
// 130 bytes in steps of 63 give 63, 63 and 4. An empty message makes no update call at all.
std::string digest_in_pieces(const Bytes& msg, const Bytes& key, std::size_t step) {
  Blake2s b(32, key);
  for (std::size_t off = 0; off < msg.size(); off += step) {
    b.update(std::span<const std::uint8_t>(msg).subspan(off, std::min(step, msg.size() - off)));
  }
  std::uint8_t d[32];
  b.finish(d);
  return to_hex(d);
}

TEST(Blake2s, Rfc7693Abc) {
  const auto v = kvtest::load_vectors("rfc.json");
  for (const auto& c : v["blake2s_256"].arr) {
    std::uint8_t d[32];
    blake2s_256(d, kvtest::hex_bytes(c["message"]));
    EXPECT_EQ(to_hex(d), c["digest"].str);
  }
}

// 256 unkeyed and 256 keyed answers for inputs of 0..255 bytes, whole and in pieces that straddle
// the 64-byte block edge (the last block must be held back until finish).
TEST(Blake2s, ReferenceKnownAnswersWholeAndInPieces) {
  const auto v = kvtest::load_vectors("blake2s-kat.json");
  std::size_t keyed = 0, unkeyed = 0;
  for (const auto& c : v.arr) {
    ASSERT_EQ(c["hash"].str, "blake2s");
    const Bytes msg = kvtest::hex_bytes(c["in"]), key = kvtest::hex_bytes(c["key"]);
    (key.empty() ? unkeyed : keyed)++;
    std::uint8_t d[32];
    blake2s_256(d, msg, key);
    EXPECT_EQ(to_hex(d), c["out"].str) << msg.size() << " bytes, key " << key.size();
    for (std::size_t step : {1u, 63u, 64u, 65u}) {
      EXPECT_EQ(digest_in_pieces(msg, key, step), c["out"].str) << msg.size() << " bytes, step " << step;
    }
  }
  // A loop over an empty or shortened file would pass without checking anything; the totals rule
  // that out.
  EXPECT_EQ(unkeyed, 256u);
  EXPECT_EQ(keyed, 256u);
}

TEST(Blake2s, GeneratedHashKeyedAndHmac) {
  const auto v = kvtest::load_vectors("generated-x-crypto.json")["blake2s"];
  ASSERT_EQ(v.size(), 10u);
  for (const auto& c : v.arr) {
    const Bytes msg = kvtest::hex_bytes(c["message"]), key = kvtest::hex_bytes(c["key"]);
    std::uint8_t d[32];
    blake2s_256(d, msg);
    EXPECT_EQ(to_hex(d), c["blake2s_256"].str) << msg.size();
    blake2s_256(d, msg, key);
    EXPECT_EQ(to_hex(d), c["keyed_blake2s_256"].str) << msg.size();
    // The argument order differs: the HMAC takes the key before the message, blake2s_256 after it.
    hmac_blake2s(d, key, msg);
    EXPECT_EQ(to_hex(d), c["hmac_blake2s"].str) << msg.size();
  }
}

TEST(NoiseHkdf, GeneratedTwoAndThreeOutputs) {
  const auto v = kvtest::load_vectors("generated-x-crypto.json")["noise_hkdf_blake2s"];
  ASSERT_EQ(v.size(), 6u);
  for (const auto& c : v.arr) {
    const Bytes ck = kvtest::hex_bytes(c["chaining_key"]), ikm = kvtest::hex_bytes(c["input_key_material"]);
    // Must stop the test here, because building a 32-byte span from a vector of another size is
    // undefined.
    ASSERT_EQ(ck.size(), 32u);
    std::uint8_t o1[32], o2[32], o3[32];
    noise_hkdf(std::span<const std::uint8_t, 32>(ck), ikm, o1, o2, o3);
    EXPECT_EQ(to_hex(o1), c["output1"].str);
    EXPECT_EQ(to_hex(o2), c["output2"].str);
    EXPECT_EQ(to_hex(o3), c["output3"].str);
    // Two outputs, written over the chaining key itself as MixKey does.
    Bytes ck_inout = ck;
    const std::span<std::uint8_t, 32> inout(ck_inout);
    // The first output overwrites the chaining key, so the function has to finish reading the key
    // before it writes there.
    noise_hkdf(inout, ikm, inout, o2);
    EXPECT_EQ(to_hex(ck_inout), c["output1"].str);
    EXPECT_EQ(to_hex(o2), c["output2"].str);
  }
}

}  // namespace
}  // namespace kv::crypto
