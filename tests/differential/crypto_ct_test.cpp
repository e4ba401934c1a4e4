// Constant-time check: secrets are marked undefined for Valgrind's memcheck, which then reports every
// branch and every memory index that depends on them; the test fails when memcheck counted any.
// Meaningful only under Valgrind; elsewhere it skips, unless KV_REQUIRE_MEMCHECK is set (as
// tools/test.sh does), when it fails:
//   KV_REQUIRE_MEMCHECK=1 valgrind build/<dir>/tests/kv_differential_tests --gtest_filter='ConstantTime*'
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/declassify.h"
#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/noise.h"
#include "crypto/x25519.h"

namespace kv::crypto {
namespace {

#if KV_MEMCHECK_HOOKS
template <class T>
void secret(T& x) {
  VALGRIND_MAKE_MEM_UNDEFINED(&x, sizeof x);
}
bool under_memcheck() { return RUNNING_ON_VALGRIND != 0; }
unsigned memcheck_errors() { return VALGRIND_COUNT_ERRORS; }
#else
template <class T>
void secret(T&) {}
bool under_memcheck() { return false; }
unsigned memcheck_errors() { return 0; }
#endif

void secret_bytes(std::vector<std::uint8_t>& v) {
  for (auto& b : v) secret(b);
}
// What goes over the wire is public, whatever it was computed from.
void public_bytes(const std::vector<std::uint8_t>& v) { declassify(v.data(), v.size()); }

class ConstantTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_memcheck()) return;
    if (std::getenv("KV_REQUIRE_MEMCHECK") != nullptr)
      FAIL() << "not under memcheck" << (KV_MEMCHECK_HOOKS ? "" : " (built without valgrind/memcheck.h)");
    GTEST_SKIP() << "run under valgrind (memcheck) to check";
  }
  void TearDown() override {
    EXPECT_EQ(memcheck_errors(), errors_before_)
        << "memcheck saw a branch or index on a secret (see its report)";
  }
  const unsigned errors_before_ = memcheck_errors();
};

TEST_F(ConstantTime, PrimitivesNeverBranchOrIndexOnSecrets) {
  std::array<std::uint8_t, 32> scalar, point{9}, out;
  for (std::size_t i = 0; i < scalar.size(); ++i) scalar[i] = static_cast<std::uint8_t>(i * 7 + 3);
  secret(scalar);
  bool ok = x25519(out, scalar, point);
  declassify(ok);  // whether the result was zero is public
  EXPECT_TRUE(ok);
  x25519_base(out, scalar);

  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> pt(1000, 1), ct(pt.size() + aead_tag_size);
  secret(key);
  for (auto& b : pt) secret(b);
  // Sealing covers ChaCha20 and the whole MAC; open differs only in its final, public, tag verdict.
  aead_seal(key, 5, {}, pt, ct.data());

  std::uint8_t d[32];
  blake2s_256(d, pt, key);
  hmac_blake2s(d, key, pt);
  noise_hkdf(key, pt, d, out);
}

// Open: the MAC over the ciphertext, the tag comparison and the decryption; only the verdict is
// public. Both verdicts are taken, and the ciphertext stays marked as secret so that an index or a
// branch on its bytes is caught too.
TEST_F(ConstantTime, AeadOpenRevealsOnlyTheVerdict) {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
  std::vector<std::uint8_t> pt(1000, 7), ct(pt.size() + aead_tag_size), out(pt.size());
  secret(key);
  secret_bytes(pt);
  const std::array<std::uint8_t, 5> ad{1, 2, 3, 4, 5};
  aead_seal(key, 9, ad, pt, ct.data());

  EXPECT_TRUE(aead_open(key, 9, ad, ct, out.data()));
  public_bytes(out);
  public_bytes(pt);
  EXPECT_EQ(out, pt);

  ct[10] ^= 1;
  EXPECT_FALSE(aead_open(key, 9, ad, ct, out.data()));
}

// The whole NNpsk0 handshake with secret pre-shared and ephemeral keys, then one transport message
// each way: every key derivation (DH, HKDF, the handshake AEAD) runs on secrets.
TEST_F(ConstantTime, HandshakeKeyDerivationNeverBranchesOnSecrets) {
  std::array<std::uint8_t, 32> psk, e_initiator, e_responder;
  for (std::size_t i = 0; i < psk.size(); ++i) {
    psk[i] = static_cast<std::uint8_t>(i * 5 + 2);
    e_initiator[i] = static_cast<std::uint8_t>(i * 11 + 7);
    e_responder[i] = static_cast<std::uint8_t>(i * 13 + 9);
  }
  secret(psk);
  secret(e_initiator);
  secret(e_responder);
  const std::array<std::uint8_t, 3> prologue{'k', 'v', '1'};
  auto ini = noise::HandshakeState::create(true, prologue, psk, &e_initiator);
  auto res = noise::HandshakeState::create(false, prologue, psk, &e_responder);

  std::vector<std::uint8_t> msg, payload, payload_secret(40, 'p');
  secret_bytes(payload_secret);
  ASSERT_TRUE(ini.write_message(payload_secret, msg));
  public_bytes(msg);
  ASSERT_TRUE(res.read_message(msg, payload));
  ASSERT_TRUE(res.write_message({}, msg));
  public_bytes(msg);
  ASSERT_TRUE(ini.read_message(msg, payload));
  auto a = ini.split();
  auto b = res.split();
  ASSERT_TRUE(a && b);

  std::vector<std::uint8_t> frame, got;
  ASSERT_TRUE(a->send.encrypt_with_ad({}, payload_secret, frame));
  public_bytes(frame);
  ASSERT_TRUE(b->recv.decrypt_with_ad({}, frame, got));
  ASSERT_TRUE(b->send.encrypt_with_ad({}, got, frame));
  public_bytes(frame);
  ASSERT_TRUE(a->recv.decrypt_with_ad({}, frame, got));
  public_bytes(got);
  public_bytes(payload_secret);
  EXPECT_EQ(got, payload_secret);
}

}  // namespace
}  // namespace kv::crypto
