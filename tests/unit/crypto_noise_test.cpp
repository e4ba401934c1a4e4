/*
 * Runs both ends of a Noise handshake in one process and checks the bytes they produce, the calls
 * they refuse and the transport ciphers they end with. Data from JSON vector files is turned into
 * one common vector form and replayed through an initiator and a responder, each handshake leading
 * to a split and then to transport messages. The failure tests instead use pairs built from fixed
 * keys, so that a message recorded from one pair fits another. Where the handshake class would not
 * write the needed message, a small hand-driven peer builds it from the hash, key derivation and
 * AEAD primitives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/noise.h"
#include "crypto/x25519.h"
#include "support/hex_vectors.h"
#include "support/json_lite.h"

namespace kv::noise {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

// Copies the characters with no terminator, so "KV1" becomes three bytes and "" an empty buffer.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// False for a success as well as for another kind of error, so one check covers both the refusal
// and its reason.
bool is_invalid_data(const Status& s) { return !s && s.error().kind == ErrorKind::invalid_data; }

// ---- Published and generated vectors ----

struct VectorMessage {
  bool from_initiator;
  Bytes payload;
  // The complete bytes as sent: for a handshake message the clear ephemeral key, then the
  // ciphertext with its tag.
  Bytes message;
};
struct Vector {
  std::string name;
  // Kept apart because one source lists a prologue and a psk for each side; the other loaders put
  // the same value in both.
  Bytes init_prologue, resp_prologue;
  Key32 init_psk, resp_psk, init_ephemeral, resp_ephemeral;
  // Empty when the source lists no hash; run_vector then checks only that the two sides agree with
  // each other.
  std::optional<std::string> handshake_hash;
  std::vector<VectorMessage> messages;  // two handshake messages, then transport messages
};

// Drives both sides with the vector's ephemeral keys and checks every message byte for byte, then
// that the receiving side reads back the payload.
void run_vector(const Vector& v) {
  SCOPED_TRACE(v.name);
  // Guards the indexing of messages 0 and 1 below. A failed ASSERT leaves only this function, so a
  // caller's loop still goes on to its next vector.
  ASSERT_GE(v.messages.size(), 2u);
  // The fixed ephemeral keys make the output reproducible; with fresh ones no byte comparison
  // could hold.
  auto ini = HandshakeState::create(true, v.init_prologue, v.init_psk, &v.init_ephemeral);
  auto res = HandshakeState::create(false, v.resp_prologue, v.resp_psk, &v.resp_ephemeral);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& m = v.messages[i];
    ASSERT_EQ(m.from_initiator, i == 0);
    HandshakeState& writer = m.from_initiator ? ini : res;
    HandshakeState& reader = m.from_initiator ? res : ini;
    Bytes out, payload;
    ASSERT_TRUE(writer.write_message(m.payload, out));
    // An EXPECT, and the reader below is given the writer's own output: a mismatch with the vector
    // is reported, yet the two sides are still tested against each other.
    EXPECT_EQ(to_hex(out), to_hex(m.message)) << "handshake message " << i;
    ASSERT_TRUE(reader.read_message(out, payload)) << "handshake message " << i;
    EXPECT_EQ(payload, m.payload);
  }
  ASSERT_TRUE(ini.finished());
  ASSERT_TRUE(res.finished());
  EXPECT_EQ(ini.handshake_hash(), res.handshake_hash());
  if (v.handshake_hash) {
    EXPECT_EQ(to_hex(ini.handshake_hash()), *v.handshake_hash);
  }
  auto ti = ini.split();
  auto tr = res.split();
  ASSERT_TRUE(ti);
  ASSERT_TRUE(tr);
  // Each direction counts its own nonces, so the messages of one direction have to be replayed in
  // list order.
  for (std::size_t i = 2; i < v.messages.size(); ++i) {
    const auto& m = v.messages[i];
    // One side's send is paired with the other side's recv; they hold the same key and must stay
    // at the same nonce.
    CipherState& send = m.from_initiator ? ti->send : tr->send;
    CipherState& recv = m.from_initiator ? tr->recv : ti->recv;
    Bytes out, payload;
    ASSERT_TRUE(send.encrypt_with_ad({}, m.payload, out));
    EXPECT_EQ(to_hex(out), to_hex(m.message)) << "transport message " << i;
    ASSERT_TRUE(recv.decrypt_with_ad({}, out, payload)) << "transport message " << i;
    EXPECT_EQ(payload, m.payload);
  }
}

TEST(Noise, CacophonyAndFlynnVectors) {
  const auto v = kvtest::load_vectors("noise-nnpsk0.json");
  std::vector<Vector> all;
  for (const auto& c : v["cacophony"]["vectors"].arr) {
    // Stops on an entry for another protocol here, rather than later as a puzzling byte mismatch.
    ASSERT_EQ(c["protocol_name"].str, protocol_name);
    // The psks come as a list for each side, of which the first is used.
    Vector t{"cacophony",
             kvtest::hex_bytes(c["init_prologue"].str),
             kvtest::hex_bytes(c["resp_prologue"].str),
             kvtest::hex_array<32>(c["init_psks"][0].str),
             kvtest::hex_array<32>(c["resp_psks"][0].str),
             kvtest::hex_array<32>(c["init_ephemeral"].str),
             kvtest::hex_array<32>(c["resp_ephemeral"].str),
             c["handshake_hash"].str,
             {}};
    // Messages alternate, the initiator first.
    for (std::size_t i = 0; i < c["messages"].size(); ++i) {
      const auto& m = c["messages"][i];
      t.messages.push_back(
          {i % 2 == 0, kvtest::hex_bytes(m["payload"].str), kvtest::hex_bytes(m["ciphertext"].str)});
    }
    all.push_back(std::move(t));
  }
  // These entries are given no name of their own here, so a running number tells them apart in
  // failure output.
  int n = 0;
  for (const auto& c : v["flynn_noise"]["vectors"].arr) {
    ASSERT_EQ(c["handshake"].str, protocol_name);
    // An entry without a prologue stands for an empty one; both sides then get zero bytes.
    const Bytes prologue = c.has("prologue") ? kvtest::hex_bytes(c["prologue"].str) : Bytes{};
    const Key32 psk = kvtest::hex_array<32>(c["preshared_key"].str);
    Vector t{"flynn " + std::to_string(n++),
             prologue,
             prologue,
             psk,
             psk,
             kvtest::hex_array<32>(c["gen_init_ephemeral"].str),
             kvtest::hex_array<32>(c["gen_resp_ephemeral"].str),
             std::nullopt,
             {}};
    // Messages 0 and 1 are the handshake, 2 and 3 transport. The keys are built by name, for
    // example "msg_0_payload" and "msg_0_ciphertext".
    for (int i = 0; i < 4; ++i) {
      const std::string k = "msg_" + std::to_string(i) + "_";
      t.messages.push_back(
          {i % 2 == 0, kvtest::hex_bytes(c[k + "payload"].str), kvtest::hex_bytes(c[k + "ciphertext"].str)});
    }
    all.push_back(std::move(t));
  }
  // Without a fixed count, a data file with missing or empty arrays would pass with little or
  // nothing tested.
  ASSERT_EQ(all.size(), 5u);
  for (const auto& t : all) run_vector(t);
}

// Prologues and payloads are plain text in this file and go through text(), while keys and
// messages are hex. Callers check the number of entries, since an empty list comes back without an
// error.
std::vector<Vector> kestrovaline_vectors() {
  std::vector<Vector> all;
  const auto v = kvtest::load_vectors("generated-x-crypto.json");
  for (const auto& c : v["kestrovaline_handshakes"].arr) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(c["protocol_name"].str, protocol_name);
    const Bytes prologue = text(c["prologue"].str);
    const Key32 psk = kvtest::hex_array<32>(c["psk"].str);
    Vector t{c["prologue"].str,
             prologue,
             prologue,
             psk,
             psk,
             kvtest::hex_array<32>(c["initiator_ephemeral_private"].str),
             kvtest::hex_array<32>(c["responder_ephemeral_private"].str),
             c["handshake_hash"].str,
             {}};
    // The sender is read from the data, not taken from the position; run_vector checks it for the
    // two handshake messages.
    for (const auto& m : c["messages"].arr) {
      t.messages.push_back(
          {m["sender"].str == "initiator", text(m["payload_text"].str), kvtest::hex_bytes(m["message"].str)});
    }
    all.push_back(std::move(t));
  }
  return all;
}

// The published first message of each of our three handshakes is accepted by our responder with
// the right prologue and psk, and refused under the other two prologues.
TEST(Noise, KestrovalineMessage1Accepted) {
  const auto all = kestrovaline_vectors();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& t : all) {
    // Two handshake and four transport messages; the fixed indexes below depend on this.
    ASSERT_EQ(t.messages.size(), 6u);
    EXPECT_EQ(t.messages[0].payload, text("KV1"));
    EXPECT_EQ(t.messages[1].payload, text("KV1"));
    EXPECT_EQ(t.messages[2].payload, text("ready"));
    EXPECT_EQ(t.messages[3].payload, text("ok"));
    for (const auto& other : all) {
      // A new responder for each pairing, as a failed one cannot be used again. Three vectors
      // under three prologues make nine reads: three accepted, six refused.
      auto res = HandshakeState::create(false, other.resp_prologue, t.resp_psk, &t.resp_ephemeral);
      Bytes payload;
      const Status st = res.read_message(t.messages[0].message, payload);
      // Comparing addresses works because both loops hold references into the same vector; a loop
      // by value would never match.
      if (&other == &t) {
        EXPECT_TRUE(st) << t.name;
        EXPECT_EQ(payload, text("KV1")) << t.name;
      } else {
        EXPECT_TRUE(is_invalid_data(st)) << t.name << " read under " << other.name;
      }
    }
  }
}

// Our three prologues: "KV1" both ways, then "ready", "ok" and two more transport messages, byte
// for byte from the listed ephemeral keys. A message starts with its sender's ephemeral public key
// in clear, so the listed private keys must give exactly those public keys: a data file that
// disagrees with itself is a failure, not a reason to skip.
TEST(Noise, KestrovalineHandshakesByteExact) {
  const auto all = kestrovaline_vectors();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& t : all) {
    ASSERT_EQ(t.messages.size(), 6u);
    Key32 ei_pub, er_pub;
    crypto::x25519_base(ei_pub, t.init_ephemeral);
    crypto::x25519_base(er_pub, t.resp_ephemeral);
    ASSERT_TRUE(std::equal(ei_pub.begin(), ei_pub.end(), t.messages[0].message.begin())) << t.name;
    ASSERT_TRUE(std::equal(er_pub.begin(), er_pub.end(), t.messages[1].message.begin())) << t.name;
    run_vector(t);
  }
}

// ---- Failures ----

struct Pair {
  HandshakeState ini, res;
};
// The cast keeps the low eight bits, so long patterns wrap. With start 0x93 and step 13, byte 8 is
// 147 + 104 = 251 (0xfb) and byte 9 is 264 - 256 = 0x08.
Key32 pattern(std::uint8_t start, std::uint8_t step) {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(start + step * i);
  return k;
}
const Key32 test_psk = pattern(0x40, 1);
const Key32 test_e_ini = pattern(0x11, 7);
const Key32 test_e_res = pattern(0x93, 13);

// Because psk and ephemerals are fixed, two pairs with the same prologue write identical messages
// for identical payloads. Tests below rely on this to feed one pair's message to another.
Pair new_pair(std::string_view prologue = "test") {
  return {HandshakeState::create(true, text(prologue), test_psk, &test_e_ini),
          HandshakeState::create(false, text(prologue), test_psk, &test_e_res)};
}

TEST(Noise, FlippedBitInEitherHandshakeMessageFails) {
  Bytes msg1, msg2, payload;
  {
    // Records one genuine message in each direction, to be damaged below. It also leaves "KV1" in
    // payload.
    auto p = new_pair();
    ASSERT_TRUE(p.ini.write_message(text("KV1"), msg1));
    ASSERT_TRUE(p.res.read_message(msg1, payload));
    ASSERT_TRUE(p.res.write_message(text("KV1"), msg2));
  }
  for (std::size_t i = 0; i < msg1.size(); ++i) {
    auto p = new_pair();
    Bytes bad = msg1;
    // Flips one bit per byte, moving up a place each time: byte 0 gets 0x01, byte 9 gets 0x02.
    // Byte 31 gets 0x80, the top bit of the ephemeral key, which X25519 ignores; that flip is
    // caught only because the key's bytes are also mixed into the handshake state.
    bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_TRUE(is_invalid_data(p.res.read_message(bad, payload))) << "message 1, byte " << i;
    // On the first round payload still held "KV1" from the exchange above, so this shows that a
    // failed read empties it.
    EXPECT_TRUE(payload.empty());
    // A failed handshake stays failed.
    EXPECT_TRUE(is_invalid_data(p.res.read_message(msg1, payload)));
    EXPECT_TRUE(is_invalid_data(p.res.write_message(text("KV1"), payload)));
  }
  for (std::size_t i = 0; i < msg2.size(); ++i) {
    auto p = new_pair();
    Bytes out;
    // Puts the initiator in the state to read message 2. Its message equals msg1, which is why the
    // msg2 recorded from another pair would fit if it were undamaged.
    ASSERT_TRUE(p.ini.write_message(text("KV1"), out));
    Bytes bad = msg2;
    bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_TRUE(is_invalid_data(p.ini.read_message(bad, payload))) << "message 2, byte " << i;
    EXPECT_FALSE(p.ini.finished());
    EXPECT_FALSE(p.ini.split());
  }
}

TEST(Noise, WrongPskOrPrologueFailsAtMessage1) {
  Key32 other_psk = test_psk;
  // A single bit in the last byte (0x5f becomes 0x5e), so a psk that was only partly used would be
  // noticed.
  other_psk[31] ^= 1;
  struct Case {
    const char* what;
    std::string_view resp_prologue;
    const Key32* resp_psk;
  } cases[] = {
      {"wrong psk", "Kestrovaline/1/peer", &other_psk},
      {"wrong prologue", "Kestrovaline/1/local", &test_psk},
      {"empty prologue", "", &test_psk},
  };
  for (const auto& c : cases) {
    auto ini = HandshakeState::create(true, text("Kestrovaline/1/peer"), test_psk, &test_e_ini);
    auto res = HandshakeState::create(false, text(c.resp_prologue), *c.resp_psk, &test_e_res);
    Bytes msg1, payload;
    // Writing succeeds in each case, as the initiator cannot know what the other side holds; the
    // mismatch first shows when the responder checks the tag.
    ASSERT_TRUE(ini.write_message(text("KV1"), msg1));
    EXPECT_TRUE(is_invalid_data(res.read_message(msg1, payload))) << c.what;
  }
}

TEST(Noise, OutOfTurnShortAndOversizedMessages) {
  Bytes out, payload;
  {
    auto p = new_pair();
    // 48 bytes is the least a handshake message can have (32 for the key, 16 for the tag), so
    // length is not what gets this refused.
    EXPECT_TRUE(is_invalid_data(p.ini.read_message(Bytes(48), payload))) << "initiator reads first";
    EXPECT_TRUE(is_invalid_data(p.res.write_message(text("KV1"), out))) << "responder writes first";
    EXPECT_FALSE(p.ini.split()) << "split before the handshake";
    // Out-of-turn calls leave the handshake usable.
    ASSERT_TRUE(p.ini.write_message(text("KV1"), out));
    // The refused write is given the buffer that holds message 1, and the next line reads it
    // successfully: a refusal for being out of turn must leave the output as it was.
    EXPECT_TRUE(is_invalid_data(p.ini.write_message(text("KV1"), out))) << "initiator writes twice";
    ASSERT_TRUE(p.res.read_message(out, payload));
    EXPECT_TRUE(is_invalid_data(p.res.read_message(out, payload))) << "responder reads twice";
    ASSERT_TRUE(p.res.write_message(text("KV1"), out));
    ASSERT_TRUE(p.ini.read_message(out, payload));
    EXPECT_TRUE(is_invalid_data(p.ini.write_message({}, out))) << "write after the end";
    EXPECT_TRUE(p.ini.split());
    // The transport keys are handed out once; a second set would start again at nonce 0 under the
    // same keys.
    EXPECT_FALSE(p.ini.split()) << "second split";
  }
  // Shorter than e plus a tag, for either message; longer than any Noise message.
  for (std::size_t len : {0u, 1u, 31u, 32u, 47u, 65536u}) {
    // 32 bytes hold a key but no tag, 47 is one byte short of the least length, and 65536 is one
    // over the greatest. Each length gets a new pair, since a failed read may end the handshake.
    auto p = new_pair();
    EXPECT_TRUE(is_invalid_data(p.res.read_message(Bytes(len, 0x11), payload))) << len;
    ASSERT_TRUE(p.ini.write_message(text("KV1"), out));
    EXPECT_TRUE(is_invalid_data(p.ini.read_message(Bytes(len, 0x11), payload))) << len;
  }
  // The largest payload makes a 65,535-byte message; one byte more is refused and changes nothing.
  {
    auto p = new_pair();
    // The overhead is 32 + 16 = 48 bytes, so this payload of 65,488 would make a message of
    // 65,536.
    EXPECT_TRUE(is_invalid_data(p.ini.write_message(Bytes(max_message_size - 47), out)));
    // Uses the same initiator, which shows that the refusal above did not use up its turn.
    ASSERT_TRUE(p.ini.write_message(Bytes(max_message_size - 48, 7), out));
    EXPECT_EQ(out.size(), max_message_size);
    ASSERT_TRUE(p.res.read_message(out, payload));
    EXPECT_EQ(payload, Bytes(max_message_size - 48, 7));
  }
}

// A stand-in peer that builds handshake messages from the primitives, so a test can send what our
// HandshakeState would never write: an ephemeral key of low order.
struct ManualPeer {
  // The chaining key, from which each new cipher key is derived, and the running hash of what both
  // sides have seen so far.
  std::array<std::uint8_t, 32> ck{}, h{};
  crypto::Key k{};
  // Nonce for the current k: it goes up with each message sealed or opened and returns to 0 when k
  // is replaced.
  std::uint64_t n = 0;

  // Noise hashes a protocol name only if it is longer than 32 bytes and pads a shorter one with
  // zeros, so this start suits long names. The prologue is mixed in even when empty, because
  // hashing h again changes it.
  explicit ManualPeer(std::string_view prologue) {
    crypto::blake2s_256(h, text(protocol_name));
    ck = h;
    mix_hash(text(prologue));
  }
  // Replaces h with the hash of the old h followed by d. The old value has been absorbed before
  // finish() overwrites it.
  void mix_hash(std::span<const std::uint8_t> d) {
    crypto::Blake2s b;
    b.update(h);
    b.update(d);
    b.finish(h.data());
  }
  void mix_key(std::span<const std::uint8_t> ikm) {
    // ck is both input and output here, so noise_hkdf has to be done with the old value before it
    // writes the new one.
    crypto::noise_hkdf(ck, ikm, ck, k);
    n = 0;
  }
  // The three-output form: a new chaining key, a value that goes into the hash, and a new cipher
  // key. This is how the psk enters both the keys and the transcript.
  void mix_key_and_hash(std::span<const std::uint8_t> ikm) {
    std::uint8_t th[32];
    crypto::noise_hkdf(ck, ikm, ck, th, k);
    mix_hash(th);
    n = 0;
  }
  // The hash as it stood before this message is the associated data, and the ciphertext is mixed
  // in afterwards; the other order would not match the reader. "KV1" gives 3 + 16 = 19 bytes.
  Bytes encrypt_and_hash(const Bytes& pt) {
    Bytes ct(pt.size() + 16);
    crypto::aead_seal(k, n++, h, pt, ct.data());
    mix_hash(ct);
    return ct;
  }
  // Mixes in the ciphertext, as the sender did, and drops the plaintext. ct must hold at least the
  // 16-byte tag, or the size subtraction wraps round.
  void decrypt_and_hash(const Bytes& ct) {
    Bytes pt(ct.size() - 16);
    EXPECT_TRUE(crypto::aead_open(k, n++, h, ct, pt.data()));
    mix_hash(ct);
  }
  // Message 1 with the given e, the DH steps left to the caller.
  Bytes initiation(const Key32& e) {
    // The psk comes before the ephemeral key, as psk0 in the pattern's name demands. The calls
    // start from a newly built peer and change its state, so each message needs its own.
    mix_key_and_hash(test_psk);
    mix_hash(e);
    // In psk handshakes the ephemeral public key goes into the key as well as the hash, so that
    // the message key varies with it even though the psk is constant.
    mix_key(e);
    Bytes msg(e.begin(), e.end());
    Bytes ct = encrypt_and_hash(text("KV1"));
    msg.insert(msg.end(), ct.begin(), ct.end());
    return msg;
  }
};

// u = 0 and u = 1, also in the non-canonical forms p and p + 1: every X25519 result is zero.
const char* const low_order_points[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(Noise, ResponderRefusesAllZeroDh) {
  // The stand-in is right: with a real key its message 1 is accepted.
  {
    Key32 e_pub;
    crypto::x25519_base(e_pub, test_e_ini);
    // The prologue must equal new_pair's default, or the hashes differ and message 1 is refused
    // for the wrong reason.
    ManualPeer peer("test");
    auto p = new_pair();
    Bytes payload, out;
    ASSERT_TRUE(p.res.read_message(peer.initiation(e_pub), payload));
    EXPECT_EQ(payload, text("KV1"));
    EXPECT_TRUE(p.res.write_message(text("KV1"), out));
  }
  for (const char* point : low_order_points) {
    ManualPeer peer("test");
    auto p = new_pair();
    Bytes payload, out;
    // Message 1 authenticates under the psk alone, so it reads fine ...
    ASSERT_TRUE(p.res.read_message(peer.initiation(kvtest::hex_array<32>(point)), payload)) << point;
    // ... and the ee step refuses the zero result.
    EXPECT_TRUE(is_invalid_data(p.res.write_message(text("KV1"), out))) << point;
    EXPECT_FALSE(p.res.finished());
    EXPECT_FALSE(p.res.split());
  }
}

TEST(Noise, InitiatorRefusesAllZeroDh) {
  Key32 e_ini_pub, e_res_pub;
  crypto::x25519_base(e_ini_pub, test_e_ini);
  crypto::x25519_base(e_res_pub, test_e_res);
  struct Case {
    Key32 e_public;
    Key32 dh;  // what the stand-in mixes for ee: the true DH, or the zeros an unchecked peer gets
    bool accepted;
  };
  std::vector<Case> cases;
  Key32 real_dh;
  // The responder's private key with the initiator's public key gives the same secret that the
  // initiator computes from message 2.
  ASSERT_TRUE(crypto::x25519(real_dh, test_e_res, e_ini_pub));
  // The control case: it shows that the hand-built message 2 is right, so the refusals of the
  // others are not due to a mistake in building it.
  cases.push_back({e_res_pub, real_dh, true});
  for (const char* point : low_order_points) cases.push_back({kvtest::hex_array<32>(point), Key32{}, false});

  for (const auto& c : cases) {
    auto ini = HandshakeState::create(true, text("test"), test_psk, &test_e_ini);
    Bytes msg1, payload;
    ASSERT_TRUE(ini.write_message(text("KV1"), msg1));
    ManualPeer peer("test");
    // Read message 1 as the responder would.
    peer.mix_key_and_hash(test_psk);
    peer.mix_hash(e_ini_pub);
    peer.mix_key(e_ini_pub);
    // Skips the 32 clear bytes of the ephemeral key, which were mixed in above; the rest is
    // ciphertext and tag.
    peer.decrypt_and_hash(Bytes(msg1.begin() + 32, msg1.end()));
    // Message 2: e, ee, payload.
    peer.mix_hash(c.e_public);
    peer.mix_key(c.e_public);
    // For the low-order points the zeros mixed here are what an initiator without the check would
    // compute too, so its tag would match. The refusal therefore tests the check on the DH result
    // and not the tag.
    peer.mix_key(c.dh);
    Bytes msg2(c.e_public.begin(), c.e_public.end());
    Bytes ct = peer.encrypt_and_hash(text("KV1"));
    msg2.insert(msg2.end(), ct.begin(), ct.end());
    Status st = ini.read_message(msg2, payload);
    EXPECT_EQ(st.has_value(), c.accepted) << to_hex(c.e_public);
    if (!c.accepted) {
      EXPECT_TRUE(is_invalid_data(st));
    }
  }
}

// ---- Transport ----

TransportState finish_handshake(HandshakeState& ini, HandshakeState& res, TransportState* res_out) {
  Bytes m, payload;
  EXPECT_TRUE(ini.write_message(text("KV1"), m));
  EXPECT_TRUE(res.read_message(m, payload));
  EXPECT_TRUE(res.write_message(text("KV1"), m));
  EXPECT_TRUE(ini.read_message(m, payload));
  auto tr = res.split();
  EXPECT_TRUE(tr);
  *res_out = std::move(*tr);
  auto ti = ini.split();
  EXPECT_TRUE(ti);
  return std::move(*ti);
}

TEST(Noise, TransportTamperReplayAndOrder) {
  auto p = new_pair();
  TransportState res;
  TransportState ini = finish_handshake(p.ini, p.res, &res);
  ASSERT_TRUE(ini.send.has_key());
  Bytes c0, c1, pt;
  // Both messages are sealed before either is opened, so c0 belongs to nonce 0 and c1 to nonce 1.
  ASSERT_TRUE(ini.send.encrypt_with_ad({}, text("ready"), c0));
  ASSERT_TRUE(ini.send.encrypt_with_ad({}, text("Q SUMMARY"), c1));
  EXPECT_EQ(ini.send.nonce(), 2u);

  for (std::size_t i = 0; i < c0.size(); ++i) {
    Bytes bad = c0;
    // Here the flipped bit moves down from the top: 0x80 for byte 0, 0x40 for byte 1. The loop
    // covers the 5 text bytes and the 16 tag bytes.
    bad[i] ^= static_cast<std::uint8_t>(0x80u >> (i % 8));
    EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, bad, pt))) << "byte " << i;
    EXPECT_EQ(res.recv.nonce(), 0u) << "a failed decryption must not advance the nonce";
  }
  // The receiver is still at nonce 0 while c1 was sealed at 1. Since the failure does not move the
  // count, c0 and then c1 can still be read below.
  EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, c1, pt))) << "out of order";
  ASSERT_TRUE(res.recv.decrypt_with_ad({}, c0, pt));
  EXPECT_EQ(pt, text("ready"));
  // The count is now 1, so the same bytes no longer authenticate.
  EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, c0, pt))) << "replay";
  ASSERT_TRUE(res.recv.decrypt_with_ad({}, c1, pt));
  EXPECT_EQ(pt, text("Q SUMMARY"));
  // The directions use different keys: a message cannot be reflected back to its sender.
  EXPECT_TRUE(is_invalid_data(ini.recv.decrypt_with_ad({}, c0, pt)));
  // Shorter than a tag; longer than a Noise message.
  EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, Bytes(15), pt)));
  EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, Bytes(max_message_size + 1), pt)));
}

TEST(Noise, TransportSizeAndNonceLimits) {
  auto p = new_pair();
  TransportState res;
  TransportState ini = finish_handshake(p.ini, p.res, &res);
  Bytes ct, pt;
  ASSERT_TRUE(ini.send.encrypt_with_ad({}, Bytes(max_message_size - tag_size, 1), ct));
  EXPECT_EQ(ct.size(), max_message_size);
  ASSERT_TRUE(res.recv.decrypt_with_ad({}, ct, pt));
  EXPECT_EQ(pt.size(), max_message_size - tag_size);
  EXPECT_TRUE(is_invalid_data(ini.send.encrypt_with_ad({}, Bytes(max_message_size - tag_size + 1), ct)));
  // Only the first, accepted message used a nonce; the oversized one was refused without moving
  // the count.
  EXPECT_EQ(ini.send.nonce(), 1u);

  // 2^64 - 1 is reserved: the last usable nonce is 2^64 - 2.
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max() - 1;
  // Both ends have to jump together, as the nonce is not sent and a difference would make the tag
  // fail.
  ini.send.set_nonce(last);
  res.recv.set_nonce(last);
  ASSERT_TRUE(ini.send.encrypt_with_ad({}, text("last"), ct));
  ASSERT_TRUE(res.recv.decrypt_with_ad({}, ct, pt));
  EXPECT_EQ(pt, text("last"));
  // The message before this one took the count to 2^64 - 1, so both directions now refuse, rather
  // than wrap to 0 and use a nonce twice.
  EXPECT_TRUE(is_invalid_data(ini.send.encrypt_with_ad({}, text("one more"), ct)));
  EXPECT_TRUE(is_invalid_data(res.recv.decrypt_with_ad({}, ct, pt)));
}

TEST(Noise, FreshEphemeralsDifferAndStillAgree) {
  Bytes first_msg1;
  for (int round = 0; round < 2; ++round) {
    // With no ephemeral key passed in, each side makes its own.
    auto ini = HandshakeState::create(true, text("Kestrovaline/1/peer"), test_psk);
    auto res = HandshakeState::create(false, text("Kestrovaline/1/peer"), test_psk);
    Bytes m1, m2, payload;
    ASSERT_TRUE(ini.write_message(text("KV1"), m1));
    if (round == 0) {
      first_msg1 = m1;
    } else {
      // Prologue, psk and payload are the same in both rounds, so only a new ephemeral key can
      // make the messages differ.
      EXPECT_NE(m1, first_msg1);
    }
    ASSERT_TRUE(res.read_message(m1, payload));
    ASSERT_TRUE(res.write_message(text("KV1"), m2));
    ASSERT_TRUE(ini.read_message(m2, payload));
    EXPECT_EQ(ini.handshake_hash(), res.handshake_hash());
    auto ti = ini.split();
    auto tr = res.split();
    ASSERT_TRUE(ti && tr);
    Bytes ct, pt;
    // Sends from responder to initiator, the direction that the tamper and limit tests above do
    // not carry a good message in.
    ASSERT_TRUE(tr->send.encrypt_with_ad({}, text("ok"), ct));
    ASSERT_TRUE(ti->recv.decrypt_with_ad({}, ct, pt));
    EXPECT_EQ(pt, text("ok"));
  }
}

TEST(Noise, CipherStateWithoutKeyPassesPlaintextAndMovesWipeTheSource) {
  CipherState empty;
  Bytes out;
  // Without a key the data passes through with no tag added, the associated data has no effect and
  // the nonce stays at 0.
  ASSERT_TRUE(empty.encrypt_with_ad(text("ad"), text("clear"), out));
  EXPECT_EQ(out, text("clear"));
  ASSERT_TRUE(empty.decrypt_with_ad(text("ad"), text("clear"), out));
  EXPECT_EQ(out, text("clear"));
  EXPECT_EQ(empty.nonce(), 0u);

  CipherState a;
  a.initialize_key(test_psk);
  // Brings the count to 1, so the check after the move can tell a carried-over nonce from a reset
  // one.
  ASSERT_TRUE(a.encrypt_with_ad({}, text("x"), out));
  CipherState b = std::move(a);
  EXPECT_TRUE(b.has_key());
  EXPECT_EQ(b.nonce(), 1u);
  EXPECT_FALSE(a.has_key());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
}

}  // namespace
}  // namespace kv::noise
