// Our primitives against OpenSSL 3 on random inputs. The generator is seeded so that a failure can
// be replayed; the seed and the case number are in every failure message.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"

namespace kv::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Each test builds its own Rng from this seed, so a test draws the same numbers alone or among the
// others. Within a test the cases share one stream: replaying case i means running the loop from
// case 0, and adding or removing a draw changes the inputs of whatever follows it.
constexpr std::uint64_t seed = 0x4B56'2026'1231ull;

struct Rng {
  std::mt19937_64 gen{seed};
  // Uniform over 0 to n - 1. n must be at least 1: for 0 the upper bound wraps round to the
  // largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); }
  Bytes bytes(std::size_t n) {
    Bytes b(n);
    // One 64-bit draw per byte, of which the low eight bits are kept.
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> a;
    for (auto& x : a) x = static_cast<std::uint8_t>(gen());
    return a;
  }
  // Mostly short inputs, where the block edges are, and some up to max.
  std::size_t length(std::size_t max) { return below(2) == 0 ? below(300) : below(max + 1); }
};

// These deleters let unique_ptr release the OpenSSL objects on every way out, including the early
// return a failed ASSERT makes.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

// OpenSSL's X25519; false when it refuses (it refuses an all-zero result).
bool openssl_x25519(std::uint8_t out[32], const std::uint8_t priv[32], const std::uint8_t pub[32]) {
  std::unique_ptr<EVP_PKEY, PkeyFree> sk(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32));
  std::unique_ptr<EVP_PKEY, PkeyFree> pk(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub, 32));
  // The private key, the public key and the derivation can each fail; all of these come back as
  // the same false.
  if (!sk || !pk) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(sk.get(), nullptr));
  std::size_t len = 32;
  // The order is fixed: init, then the peer's key, then derive. len goes in as the room in out and
  // comes back as the bytes written. After a false result, out must not be read.
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), pk.get()) == 1 &&
         EVP_PKEY_derive(ctx.get(), out, &len) == 1 && len == 32;
}

TEST(CryptoDiff, X25519AndBase) {
  Rng rng;
  for (int i = 0; i < 3000; ++i) {
    const auto priv = rng.fixed<32>();
    auto point = rng.fixed<32>();
    if (i % 10 == 0) {
      // Non-canonical u: p .. 2^255 - 1, with or without the top bit.
      std::fill(point.begin() + 1, point.end(), 0xFF);
      // 0xED + 0..18 gives 0xED to 0xFF as the lowest byte, and p is 2^255 - 19. A draw of 0 gives
      // p itself, which reduces to u = 0, and a draw of 1 reduces to u = 1. Both lead to an
      // all-zero shared secret, so these cases also exercise the refusal.
      point[0] = static_cast<std::uint8_t>(0xED + rng.below(0x13));
      // X25519 ignores the top bit of u, so 0xFF and 0x7F must give the same result here.
      point[31] = rng.below(2) ? 0xFF : 0x7F;
    }
    std::uint8_t ours[32], theirs[32];
    const bool ok = x25519(ours, priv, point);
    // The verdicts are compared first, because the two buffers hold comparable results only when
    // both sides accepted the point.
    ASSERT_EQ(ok, openssl_x25519(theirs, priv.data(), point.data())) << "seed " << seed << " case " << i;
    if (ok) {
      ASSERT_EQ(to_hex(ours), to_hex(theirs)) << "seed " << seed << " case " << i;
    }

    // The second half of the case needs only the private key, so it also runs when the exchange
    // was refused. It reuses both buffers: OpenSSL's public key for priv replaces theirs, and
    // x25519_base writes ours.
    std::unique_ptr<EVP_PKEY, PkeyFree> sk(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32));
    ASSERT_TRUE(sk);
    std::size_t len = 32;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(sk.get(), theirs, &len), 1);
    x25519_base(ours, priv);
    ASSERT_EQ(to_hex(ours), to_hex(theirs)) << "base, seed " << seed << " case " << i;
  }
}

// Returns the ciphertext with the 16-byte tag behind it, the layout aead_seal is compared against.
Bytes openssl_aead_seal(const Key& key, const std::uint8_t nonce[12], const Bytes& ad, const Bytes& pt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(pt.size() + 16);
  int len = 0;
  // EXPECT rather than ASSERT in this helper, since ASSERT can only be used in a function that
  // returns void.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce), 1);
  // A null output pointer marks the input as associated data, which has to go in before any
  // plaintext.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, pt.data(), static_cast<int>(pt.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len), 1);
  // The tag exists only once EVP_EncryptFinal_ex has run.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size()), 1);
  return out;
}

TEST(CryptoDiff, ChaCha20Poly1305Aead) {
  Rng rng;
  for (int i = 0; i < 2000; ++i) {
    const Key key = rng.fixed<32>();
    // Even cases use the overload that takes a counter, odd cases the one that takes a whole
    // nonce. OpenSSL gets the 12 nonce bytes either way, so the even cases check noise_nonce_bytes
    // as well.
    const bool noise_form = i % 2 == 0;
    const std::uint64_t counter = rng.gen();
    const auto nonce = noise_form ? noise_nonce_bytes(counter) : rng.fixed<12>();
    // At least a third of the cases have no associated data; the others draw 0 to 79 bytes.
    const Bytes ad = rng.bytes(rng.below(3) == 0 ? 0 : rng.below(80));
    const Bytes pt = rng.bytes(rng.length(33000));
    const Bytes expected = openssl_aead_seal(key, nonce.data(), ad, pt);

    Bytes ours(pt.size() + 16);
    if (noise_form) {
      aead_seal(key, counter, ad, pt, ours.data());
    } else {
      aead_seal(key, Nonce(nonce), ad, pt, ours.data());
    }
    ASSERT_EQ(ours, expected) << "seed " << seed << " case " << i << ", " << pt.size() << " bytes";

    // Open OpenSSL's output in place; then a flipped bit anywhere must be refused.
    Bytes buf = expected;
    ASSERT_TRUE(aead_open(key, Nonce(nonce), ad, buf, buf.data())) << "case " << i;
    // buf is still 16 bytes longer than the plaintext, so only its first pt.size() bytes are
    // compared.
    ASSERT_TRUE(std::equal(pt.begin(), pt.end(), buf.begin())) << "case " << i;
    Bytes bad = expected;
    // The position covers ciphertext and tag: with 100 bytes of plaintext, 0 to 99 hit the
    // ciphertext and 100 to 115 the tag. The tag also keeps bad.size() above zero for below(), and
    // the mask is never zero, so one bit really changes.
    bad[rng.below(bad.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
    Bytes scratch(pt.size());
    ASSERT_FALSE(aead_open(key, Nonce(nonce), ad, bad, scratch.data())) << "case " << i;
  }
}

TEST(CryptoDiff, ChaCha20StreamAtAnyCounter) {
  Rng rng;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  for (int i = 0; i < 2000; ++i) {
    const auto key = rng.fixed<32>();
    const auto nonce = rng.fixed<12>();
    const Bytes in = rng.bytes(rng.length(5000));
    // Rounded up to whole 64-byte blocks: 5000 bytes take 79.
    const std::uint64_t blocks = (in.size() + 63) / 64;
    // Keeps the 32-bit block counter from wrapping within the message. For 79 blocks the largest
    // start is 2^32 - 80, so the last block uses 2^32 - 2.
    const auto counter = static_cast<std::uint32_t>(rng.gen() % ((std::uint64_t{1} << 32) - blocks));
    // OpenSSL's ChaCha20 IV: 32-bit little-endian block counter, then the 12-byte nonce.
    std::uint8_t iv[16];
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int b = 0; b < 4; ++b) iv[b] = static_cast<std::uint8_t>(counter >> (8 * b));
    std::copy(nonce.begin(), nonce.end(), iv + 4);
    Bytes expected(in.size());
    int len = 0;
    // The context is shared by all cases; this call gives it a fresh key and IV each time.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), expected.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    Bytes ours(in.size());
    chacha20_xor(ours.data(), in.data(), in.size(), key, counter, nonce);
    ASSERT_EQ(ours, expected) << "seed " << seed << " case " << i << ", counter " << counter;
  }
}

// One EVP_MAC computation with the given parameters.
Bytes openssl_mac(const char* name, const OSSL_PARAM* params, const Bytes& key, const Bytes& data) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, name, nullptr));
  EXPECT_TRUE(mac) << name;
  // EXPECT_TRUE only records the failure, so the null case has to leave here before mac is used.
  if (!mac) return {};
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  // Room for the largest MAC asked for here; it is cut to the real length at the end, so a
  // comparison also catches a wrong tag size.
  Bytes out(64);
  std::size_t len = 0;
  // A null key pointer means "keep the previous key" to EVP_MAC_init, so an empty key needs a real one.
  static const std::uint8_t no_key = 0;
  EXPECT_EQ(EVP_MAC_init(ctx.get(), key.empty() ? &no_key : key.data(), key.size(), params), 1) << name;
  EXPECT_EQ(EVP_MAC_update(ctx.get(), data.data(), data.size()), 1) << name;
  if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1) {
    ADD_FAILURE() << name << " final";
    return {};
  }
  out.resize(len);
  return out;
}

TEST(CryptoDiff, Poly1305) {
  Rng rng;
  for (int i = 0; i < 3000; ++i) {
    const Bytes key = rng.bytes(32);
    const Bytes msg = rng.bytes(rng.length(3000));
    const Bytes expected = openssl_mac("POLY1305", nullptr, key, msg);
    Poly1305 p{std::span<const std::uint8_t, 32>(key)};
    for (std::size_t off = 0; off < msg.size();) {
      // Pieces of 0 to 69 bytes end inside, on and beyond the 16-byte block edges. A piece of 0 is
      // an empty update and the loop simply draws again; an empty message goes to finish without
      // any update.
      std::size_t n = std::min(rng.below(70), msg.size() - off);
      p.update(std::span<const std::uint8_t>(msg).subspan(off, n));
      off += n;
    }
    std::uint8_t tag[16];
    p.finish(tag);
    ASSERT_EQ(to_hex(tag), to_hex(expected))
        << "seed " << seed << " case " << i << ", " << msg.size() << " bytes";
  }
  sha256_use_cpu_instructions(true);
}

TEST(CryptoDiff, Blake2sPlainKeyedAndHmac) {
  Rng rng;
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr));
  ASSERT_TRUE(md);
  // A writable array, as the parameter constructor takes a char pointer. The parameter only points
  // at it, so it must outlive every use of hmac_params; the length 0 means that OpenSSL measures
  // the string.
  char digest_name[] = "BLAKE2S-256";
  const OSSL_PARAM hmac_params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                    OSSL_PARAM_construct_end()};
  for (int i = 0; i < 3000; ++i) {
    const Bytes msg = rng.bytes(rng.length(5000));
    std::uint8_t expected[32], ours[32];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected, &len, md.get(), nullptr), 1);
    Blake2s b;
    for (std::size_t off = 0; off < msg.size();) {
      // Up to 199 bytes, so one update may fill several 64-byte blocks or only part of one.
      std::size_t n = std::min(rng.below(200), msg.size() - off);
      b.update(std::span<const std::uint8_t>(msg).subspan(off, n));
      off += n;
    }
    b.finish(ours);
    ASSERT_EQ(to_hex(ours), to_hex(expected))
        << "seed " << seed << " case " << i << ", " << msg.size() << " bytes";

    // 1 to 32 bytes, the key lengths BLAKE2s allows; without a key it is the plain hash checked
    // above.
    const Bytes key = rng.bytes(1 + rng.below(32));
    blake2s_256(ours, msg, key);
    ASSERT_EQ(to_hex(ours), to_hex(openssl_mac("BLAKE2SMAC", nullptr, key, msg)))
        << "keyed, seed " << seed << " case " << i;

    // HMAC keys on both sides of the 64-byte block (longer ones are hashed first).
    const Bytes hkey = rng.bytes(rng.below(150));
    hmac_blake2s(ours, hkey, msg);
    ASSERT_EQ(to_hex(ours), to_hex(openssl_mac("HMAC", hmac_params, hkey, msg)))
        << "hmac, key " << hkey.size() << ", seed " << seed << " case " << i;
  }
}

TEST(CryptoDiff, Sha256InRandomPieces) {
  Rng rng;
  // The first half through the processor's SHA instructions (where it has them), the rest through
  // the portable rounds.
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) sha256_use_cpu_instructions(false);
    const Bytes msg = rng.bytes(rng.length(5000));
    std::uint8_t expected[32], ours[32];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected, &len, EVP_sha256(), nullptr), 1);
    Sha256 s;
    for (std::size_t off = 0; off < msg.size();) {
      // The same splitting as in the BLAKE2s test: whatever the pieces, the digest must equal the
      // one OpenSSL makes in a single call.
      std::size_t n = std::min(rng.below(200), msg.size() - off);
      s.update(std::span<const std::uint8_t>(msg).subspan(off, n));
      off += n;
    }
    s.finish(ours);
    ASSERT_EQ(to_hex(ours), to_hex(expected))
        << "seed " << seed << " case " << i << ", " << msg.size() << " bytes";
  }
}

// Noise's HKDF is RFC 5869 HKDF with the chaining key as salt and empty info.
TEST(CryptoDiff, NoiseHkdfIsRfc5869Hkdf) {
  Rng rng;
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  ASSERT_TRUE(kdf);
  for (int i = 0; i < 1000; ++i) {
    Bytes ck = rng.bytes(32);
    // Noise feeds zero, 32 (DH results, psk, e) or other lengths; keep one spare byte so that the
    // key parameter never points at nothing.
    Bytes ikm = rng.bytes(std::array<std::size_t, 4>{0, 32, 32, rng.below(100)}[rng.below(4)]);
    // Must come before the parameters are built: reserving may move the bytes, and the key
    // parameter keeps the pointer it is given.
    ikm.reserve(ikm.size() + 1);
    char digest_name[] = "BLAKE2S-256";
    // No mode and no info are set, so OpenSSL runs extract and then expand with empty info.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ck.data(), ck.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    // Three BLAKE2s outputs of 32 bytes, one for each output of noise_hkdf.
    std::uint8_t expected[96];
    ASSERT_EQ(EVP_KDF_derive(ctx.get(), expected, sizeof expected, params), 1);
    std::uint8_t out[96];
    const std::span<std::uint8_t, 96> all(out);
    // The three outputs are written side by side into out, so that together they can be compared
    // with OpenSSL's single 96-byte result.
    noise_hkdf(std::span<const std::uint8_t, 32>(ck), ikm, all.subspan<0, 32>(), all.subspan<32, 32>(),
               all.subspan<64, 32>());
    ASSERT_EQ(to_hex(out), to_hex(expected)) << "seed " << seed << " case " << i << ", ikm " << ikm.size();
  }
}

}  // namespace
}  // namespace kv::crypto
