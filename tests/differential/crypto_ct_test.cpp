// Constant-time check: secrets are marked undefined for Valgrind's memcheck, which then reports every
// branch and every memory index that depends on them; the test fails when memcheck counted any.
// Meaningful only under Valgrind, elsewhere it skips:
//   valgrind build/<dir>/tests/kv_differential_tests --gtest_filter='ConstantTime*'
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/x25519.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KV_HAVE_MEMCHECK 1
#else
#define KV_HAVE_MEMCHECK 0
#endif

namespace kv::crypto {
namespace {

#if KV_HAVE_MEMCHECK
template <class T>
void secret(T& x) {
  VALGRIND_MAKE_MEM_UNDEFINED(&x, sizeof x);
}
template <class T>
void declassify(T& x) {
  VALGRIND_MAKE_MEM_DEFINED(&x, sizeof x);
}
bool under_memcheck() { return RUNNING_ON_VALGRIND != 0; }
unsigned memcheck_errors() { return VALGRIND_COUNT_ERRORS; }
#else
template <class T>
void secret(T&) {}
template <class T>
void declassify(T&) {}
bool under_memcheck() { return false; }
unsigned memcheck_errors() { return 0; }
#endif

TEST(ConstantTime, NoBranchOrIndexOnSecrets) {
  if (!under_memcheck()) GTEST_SKIP() << "run under valgrind (memcheck) to check";
  const unsigned errors_before = memcheck_errors();
  std::array<std::uint8_t, 32> scalar, point{9}, out;
  for (std::size_t i = 0; i < scalar.size(); ++i) scalar[i] = static_cast<std::uint8_t>(i * 7 + 3);
  secret(scalar);
  bool ok = x25519(out.data(), scalar.data(), point.data());
  declassify(ok);  // whether the result was zero is public
  EXPECT_TRUE(ok);
  x25519_base(out.data(), scalar.data());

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
  noise_hkdf(key.data(), pt, d, out.data());
  EXPECT_EQ(memcheck_errors(), errors_before)
      << "memcheck saw a branch or index on a secret (see its report)";
}

}  // namespace
}  // namespace kv::crypto
