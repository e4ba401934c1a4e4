/*
 * Checks the ChaCha20 stream, the Poly1305 tag and the two combined as authenticated encryption
 * against stored answers, then against inputs built here. The lower layers come first, so a
 * failure there explains failures in the combined tests. Sealed data is the ciphertext followed by
 * its 16-byte tag, in one buffer, and that layout sets the buffer sizes throughout. Opening must
 * return the plaintext for a genuine input and refuse everything else.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/u128.h"
#include "crypto/chacha20poly1305.h"
#include "support/hex_vectors.h"
#include "support/json_lite.h"

namespace kv::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes `a` by value, so the caller's bytes stay as they were; used to join a ciphertext and its
// tag.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChaCha20, Rfc8439BlockAndEncryption) {
  const auto v = kvtest::load_vectors("rfc.json");
  for (const auto& c : v["chacha20_block"].arr) {
    std::uint8_t out[64];
    chacha20_block(out, kvtest::hex_array<32>(c["key"]), static_cast<std::uint32_t>(c["counter"].as_int()),
                   kvtest::hex_array<12>(c["nonce"]));
    EXPECT_EQ(to_hex(out), c["keystream"].str);
  }
  for (const auto& c : v["chacha20_encrypt"].arr) {
    Bytes pt = kvtest::hex_bytes(c["plaintext"]);
    Bytes out(pt.size());
    chacha20_xor(out.data(), pt.data(), pt.size(), kvtest::hex_array<32>(c["key"]),
                 static_cast<std::uint32_t>(c["counter"].as_int()), kvtest::hex_array<12>(c["nonce"]));
    EXPECT_EQ(to_hex(out), c["ciphertext"].str);
  }
}

// The four-block path and the one-block tail must produce the same stream as single blocks, at
// every length and starting counter offset.
TEST(ChaCha20, MultiBlockPathMatchesSingleBlocks) {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 12> nonce;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  // 577 bytes: two groups of four blocks, one single block and one byte more. The reference stream
  // therefore needs ten blocks.
  const std::size_t max_len = 9 * 64 + 1;
  // The last start lies near the top of the 32-bit range, but its ten blocks end at 0xFFFFFFF9, so
  // no wrap is tested.
  for (std::uint32_t counter : {0u, 1u, 0xFFFFFFF0u}) {
    Bytes stream;
    for (std::uint32_t b = 0; b < 10; ++b) {
      std::uint8_t blk[64];
      chacha20_block(blk, key, counter + b, nonce);
      stream.insert(stream.end(), blk, blk + 64);
    }
    Bytes in(max_len);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 31);
    for (std::size_t len = 0; len <= max_len; ++len) {
      Bytes out(len);
      chacha20_xor(out.data(), in.data(), len, key, counter, nonce);
      bool same = true;
      // Gathers the comparison into one flag, so a wrong length gives a single message and not one
      // for each byte.
      for (std::size_t i = 0; i < len; ++i) same = same && out[i] == (in[i] ^ stream[i]);
      ASSERT_TRUE(same) << "length " << len << " counter " << counter;
    }
  }
}

TEST(Poly1305, Rfc8439AndEdgeCasesOneShotAndIncremental) {
  std::vector<kvtest::Json> cases = kvtest::load_vectors("rfc.json")["poly1305"].arr;
  const auto edge = kvtest::load_vectors("poly1305.json")["vectors"].arr;
  ASSERT_EQ(edge.size(), 68u);
  cases.insert(cases.end(), edge.begin(), edge.end());
  for (const auto& c : cases) {
    const auto key = kvtest::hex_array<32>(c["key"]);
    const Bytes msg = kvtest::hex_bytes(c["message"]);
    std::uint8_t tag[16];
    poly1305(tag, key, msg);
    EXPECT_EQ(to_hex(tag), c["tag"].str) << "one-shot, " << msg.size() << " bytes";
    // Uneven pieces exercise the partial-block buffer.
    for (std::size_t step : {1u, 3u, 15u, 17u, 33u}) {
      Poly1305 p(key);
      for (std::size_t off = 0; off < msg.size(); off += step) {
        p.update(std::span<const std::uint8_t>(msg).subspan(off, std::min(step, msg.size() - off)));
      }
      // The tag array is reused from the one-shot call and from earlier steps; finish must
      // overwrite all 16 bytes.
      p.finish(tag);
      EXPECT_EQ(to_hex(tag), c["tag"].str) << "pieces of " << step << ", " << msg.size() << " bytes";
    }
  }
}

TEST(Aead, Rfc8439SealOpenAndInPlace) {
  const auto v = kvtest::load_vectors("rfc.json");
  for (const auto& c : v["aead_chacha20_poly1305"].arr) {
    const Key key = kvtest::hex_array<32>(c["key"]);
    const auto nonce = kvtest::hex_array<12>(c["nonce"]);
    const Bytes ad = kvtest::hex_bytes(c["aad"]), pt = kvtest::hex_bytes(c["plaintext"]);
    const Bytes expected = cat(kvtest::hex_bytes(c["ciphertext"]), kvtest::hex_bytes(c["tag"]));
    Bytes out(pt.size() + 16);
    aead_seal(key, nonce, ad, pt, out.data());
    EXPECT_EQ(to_hex(out), to_hex(expected));
    Bytes back(pt.size());
    ASSERT_TRUE(aead_open(key, nonce, ad, out, back.data()));
    EXPECT_EQ(back, pt);

    // In place, the buffer starts as the plaintext with 16 spare bytes for the tag. The input span
    // stops at pt.size(), otherwise the spare bytes would be encrypted as well. After opening,
    // only that first part is compared, as the buffer is still 16 bytes longer.
    Bytes buf = pt;
    buf.resize(pt.size() + 16);
    aead_seal(key, nonce, ad, std::span<const std::uint8_t>(buf.data(), pt.size()), buf.data());
    EXPECT_EQ(buf, expected);
    ASSERT_TRUE(aead_open(key, nonce, ad, buf, buf.data()));
    EXPECT_TRUE(std::equal(pt.begin(), pt.end(), buf.begin()));
  }
}

TEST(Aead, Wycheproof) {
  const auto v = kvtest::load_vectors("wycheproof-chacha20-poly1305.json");
  std::size_t valid = 0, invalid = 0, skipped_nonce_size = 0;
  for (const auto& group : v["testGroups"].arr) {
    for (const auto& c : group["tests"].arr) {
      const Bytes iv = kvtest::hex_bytes(c["iv"]);
      // The 12-byte API takes its nonce as std::span<const uint8_t, 12>; other sizes cannot be passed.
      if (iv.size() != chacha20_nonce_size) {
        // Sizes that cannot be passed may be skipped only because the vectors call them invalid; a
        // valid one here would be a missed case.
        EXPECT_EQ(c["result"].str, "invalid");
        ++skipped_nonce_size;
        continue;
      }
      const Key key = kvtest::hex_array<32>(c["key"]);
      // A view into `iv`, which has to live as long as the nonce is used. The size check above
      // guarantees the 12 bytes.
      const Nonce nonce(iv.data(), chacha20_nonce_size);
      const Bytes ad = kvtest::hex_bytes(c["aad"]), msg = kvtest::hex_bytes(c["msg"]);
      const Bytes ct_tag = cat(kvtest::hex_bytes(c["ct"]), kvtest::hex_bytes(c["tag"]));
      // Filled with a marker so the failure branch can see whether anything was written. The
      // subtraction relies on every vector having a full 16-byte tag.
      Bytes out(ct_tag.size() - 16, 0xEE);
      const bool opened = aead_open(key, nonce, ad, ct_tag, out.data());
      if (c["result"].str == "valid") {
        ++valid;
        EXPECT_TRUE(opened) << "tcId " << c["tcId"].str;
        EXPECT_EQ(out, msg) << "tcId " << c["tcId"].str;
        Bytes sealed(msg.size() + 16);
        aead_seal(key, nonce, ad, msg, sealed.data());
        EXPECT_EQ(sealed, ct_tag) << "tcId " << c["tcId"].str;
      } else {
        ++invalid;
        EXPECT_FALSE(opened) << "tcId " << c["tcId"].str << " " << c["comment"].str;
        // A refused input must leave the output untouched, so the tag has to be checked before any
        // plaintext is written.
        EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "plaintext released for a bad tag";
      }
    }
  }
  EXPECT_EQ(valid, 256u);
  EXPECT_EQ(invalid, 60u);
  EXPECT_EQ(skipped_nonce_size, 9u);
}

TEST(Aead, GeneratedNoiseNonceCases) {
  const auto v = kvtest::load_vectors("generated-x-crypto.json")["chacha20poly1305"];
  ASSERT_EQ(v.size(), 14u);
  for (const auto& c : v.arr) {
    const Key key = kvtest::hex_array<32>(c["key"]);
    // Parsed from text as a full 64-bit number.
    const auto counter = u64_parse_decimal(c["noise_counter"].str);
    ASSERT_TRUE(counter.has_value());
    EXPECT_EQ(to_hex(noise_nonce_bytes(*counter)), c["nonce"].str);
    const Bytes ad = kvtest::hex_bytes(c["aad"]), pt = kvtest::hex_bytes(c["plaintext"]);
    Bytes out(pt.size() + 16);
    aead_seal(key, *counter, ad, pt, out.data());
    EXPECT_EQ(to_hex(out), c["ciphertext_and_tag"].str) << pt.size() << " bytes";
    Bytes back(pt.size());
    EXPECT_TRUE(aead_open(key, *counter, ad, out, back.data()));
    EXPECT_EQ(back, pt);
    // The counter is part of what the tag protects, so a message opened one position later in the
    // sequence has to fail.
    EXPECT_FALSE(aead_open(key, *counter + 1, ad, out, back.data())) << "accepted under the next nonce";
  }
}

// Any single changed bit of ciphertext, tag or associated data, or a wrong length, is refused.
TEST(Aead, TamperedInputsFail) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const Bytes ad = {1, 2, 3, 4, 5};
  Bytes pt(40);
  for (std::size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<std::uint8_t>(100 + i);
  Bytes ct(pt.size() + 16);
  aead_seal(key, 7, ad, pt, ct.data());
  Bytes out(pt.size());
  // Shows that the unchanged input opens, so each refusal below is due to its one change.
  ASSERT_TRUE(aead_open(key, 7, ad, ct, out.data()));

  // 56 bytes give 448 bits: 320 of ciphertext, then 128 of tag.
  for (std::size_t bit = 0; bit < ct.size() * 8; ++bit) {
    Bytes bad = ct;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(aead_open(key, 7, ad, bad, out.data())) << "ciphertext bit " << bit;
  }
  for (std::size_t bit = 0; bit < ad.size() * 8; ++bit) {
    Bytes bad_ad = ad;
    bad_ad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(aead_open(key, 7, bad_ad, ct, out.data())) << "ad bit " << bit;
  }
  EXPECT_FALSE(aead_open(key, 7, ad, std::span<const std::uint8_t>(ct).first(ct.size() - 1), out.data()));
  // Shorter than a tag, as is the empty input below: the length must be checked before 16 is
  // subtracted from it, or the plaintext size would wrap to a huge value.
  EXPECT_FALSE(aead_open(key, 7, ad, std::span<const std::uint8_t>(ct).first(15), out.data()));
  EXPECT_FALSE(aead_open(key, 7, ad, {}, out.data()));
  // 57 bytes would mean 41 bytes of plaintext, while `out` holds 40, so this call also depends on
  // a refusal writing nothing.
  Bytes longer = ct;
  longer.push_back(0);
  EXPECT_FALSE(aead_open(key, 7, ad, longer, out.data()));
}

}  // namespace
}  // namespace kv::crypto
