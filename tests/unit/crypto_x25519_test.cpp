#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/x25519.h"
#include "support/hex_vectors.h"
#include "support/json_lite.h"

namespace kv::crypto {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

std::string hex(const Bytes32& b) { return to_hex(b); }

bool all_zero(const Bytes32& b) {
  for (auto x : b)
    if (x != 0) return false;
  return true;
}

TEST(X25519, Rfc7748SingleAndAliceBob) {
  const auto v = kvtest::load_vectors("rfc.json");
  ASSERT_EQ(v["x25519"].size(), 2u);
  for (const auto& c : v["x25519"].arr) {
    Bytes32 out;
    EXPECT_TRUE(x25519(out, kvtest::hex_array<32>(c["scalar"]), kvtest::hex_array<32>(c["u"])));
    EXPECT_EQ(hex(out), c["output"].str);
  }

  const auto& dh = v["x25519_dh"];
  Bytes32 a_pub, b_pub, s1, s2;
  x25519_base(a_pub, kvtest::hex_array<32>(dh["alice_private"]));
  x25519_base(b_pub, kvtest::hex_array<32>(dh["bob_private"]));
  EXPECT_EQ(hex(a_pub), dh["alice_public"].str);
  EXPECT_EQ(hex(b_pub), dh["bob_public"].str);
  EXPECT_TRUE(x25519(s1, kvtest::hex_array<32>(dh["alice_private"]), b_pub));
  EXPECT_TRUE(x25519(s2, kvtest::hex_array<32>(dh["bob_private"]), a_pub));
  EXPECT_EQ(hex(s1), dh["shared"].str);
  EXPECT_EQ(hex(s2), dh["shared"].str);
}

// k, u = X25519(k, u), k repeatedly (RFC 7748 section 5.2).
std::string iterate(std::size_t rounds, const std::string& start) {
  Bytes32 k = kvtest::hex_array<32>(start);
  Bytes32 u = k;
  for (std::size_t i = 0; i < rounds; ++i) {
    Bytes32 r;
    (void)x25519(r, k, u);
    u = k;
    k = r;
  }
  return hex(k);
}

TEST(X25519, Rfc7748Iterated) {
  const auto it = kvtest::load_vectors("rfc.json")["x25519_iterated"];
  EXPECT_EQ(iterate(1, it["start"].str), it["after_1"].str);
  EXPECT_EQ(iterate(1000, it["start"].str), it["after_1000"].str);
}

// About a minute: run with --gtest_also_run_disabled_tests.
TEST(X25519, DISABLED_Rfc7748IteratedMillion) {
  const auto it = kvtest::load_vectors("rfc.json")["x25519_iterated"];
  EXPECT_EQ(iterate(1000000, it["start"].str), it["after_1000000"].str);
}

// Wycheproof: every "valid" case must match; of the "acceptable" ones (twist points, non-canonical
// u, low-order points) those with an all-zero shared secret must be refused, the rest must match.
TEST(X25519, Wycheproof) {
  const auto v = kvtest::load_vectors("wycheproof-x25519.json");
  std::size_t cases = 0, refused = 0;
  for (const auto& group : v["testGroups"].arr) {
    for (const auto& c : group["tests"].arr) {
      ++cases;
      const Bytes32 expected = kvtest::hex_array<32>(c["shared"]);
      ASSERT_NE(c["result"].str, "invalid") << "tcId " << c["tcId"].str;
      Bytes32 out;
      const bool ok = x25519(out, kvtest::hex_array<32>(c["private"]), kvtest::hex_array<32>(c["public"]));
      EXPECT_EQ(hex(out), hex(expected)) << "tcId " << c["tcId"].str << " " << c["comment"].str;
      EXPECT_EQ(ok, !all_zero(expected)) << "tcId " << c["tcId"].str << " " << c["comment"].str;
      if (!ok) ++refused;
    }
  }
  EXPECT_EQ(cases, 518u);
  EXPECT_GT(refused, 0u);
}

TEST(X25519, GeneratedCases) {
  const auto v = kvtest::load_vectors("generated-x-crypto.json");
  ASSERT_EQ(v["x25519"].size(), 64u);
  for (const auto& c : v["x25519"].arr) {
    Bytes32 out;
    EXPECT_TRUE(x25519(out, kvtest::hex_array<32>(c["scalar"]), kvtest::hex_array<32>(c["point"])));
    EXPECT_EQ(hex(out), c["shared"].str);
  }
}

TEST(X25519, OutputMayAliasInputs) {
  const auto dh = kvtest::load_vectors("rfc.json")["x25519_dh"];
  Bytes32 buf = kvtest::hex_array<32>(dh["alice_private"]);
  const Bytes32 bob_pub = kvtest::hex_array<32>(dh["bob_public"]);
  EXPECT_TRUE(x25519(buf, buf, bob_pub));
  EXPECT_EQ(hex(buf), dh["shared"].str);
  buf = kvtest::hex_array<32>(dh["bob_public"]);
  EXPECT_TRUE(x25519(buf, kvtest::hex_array<32>(dh["alice_private"]), buf));
  EXPECT_EQ(hex(buf), dh["shared"].str);
}

}  // namespace
}  // namespace kv::crypto
