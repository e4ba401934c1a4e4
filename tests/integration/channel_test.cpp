/*
 * Checks the encrypted channel by running both of its ends in one process over a loopback stream
 * pair. open_pair runs the handshake with the responder on a second thread; a test then sends from
 * one end and checks what the other end's receive returns. Tests of malformed input go beneath the
 * channel, writing raw bytes through stream() or building handshake message 1 by hand. They rely
 * on the wire format of a two-byte length, high byte first, followed by that many bytes. The tests
 * share no state, so a channel broken by one cannot affect another.
 */
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "crypto/noise.h"
#include "support/loopback.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// The whole key is one repeated byte, so two invites match exactly when their fill values do.
InviteCode test_invite(std::uint8_t fill) {
  InviteCode inv;
  inv.psk.fill(fill);
  inv.addr = SocketAddrV4{{127, 0, 0, 1}, 50000};
  return inv;
}

// Holds results, not channels, so that a test can inspect a failed open on either side.
struct OpenedPair {
  Result<SecureChannel> initiator;
  Result<SecureChannel> responder;
};

// The two opens must overlap, because each side waits for the other's handshake message; run one
// after the other on a single thread, the first would wait for a peer that has not started.
OpenedPair open_pair(const InviteCode& a, const InviteCode& b, std::string_view prologue_a = prologue_peer,
                     std::string_view prologue_b = prologue_peer) {
  auto [c, s] = kvtest::loopback_pair();
  auto resp = std::async(std::launch::async, [&, s = std::move(s)]() mutable {
    return SecureChannel::open(std::move(s), b, false, prologue_b);
  });
  auto init = SecureChannel::open(std::move(c), a, true, prologue_a);
  // Braced initialisers are evaluated left to right, and get() joins the responder before the
  // parameters its lambda refers to go away.
  return {std::move(init), resp.get()};
}

// Views the string without copying it, so the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Channel, OpensAndCarriesTextAndBinaryBothWays) {
  auto p = open_pair(test_invite(7), test_invite(7));
  ASSERT_TRUE(p.initiator) << p.initiator.error().describe();
  ASSERT_TRUE(p.responder) << p.responder.error().describe();
  ASSERT_TRUE(p.initiator->send_text("Q SUMMARY"));
  auto t = p.responder->receive_text();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "Q SUMMARY");

  std::vector<std::uint8_t> big(plaintext_max);
  // 31 is odd, so the pattern repeats only every 256 bytes (i = 9 gives 279, stored as 23), and
  // shifted data would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(p.responder->send(big));
  auto got = p.initiator->receive_bytes();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);

  ASSERT_TRUE(p.initiator->send({}));  // an empty message is a 16-byte frame
  auto empty = p.responder->receive_bytes();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Channel, OversizedSendWritesNothing) {
  auto p = open_pair(test_invite(1), test_invite(1));
  ASSERT_TRUE(p.initiator && p.responder);
  std::vector<std::uint8_t> too_big(plaintext_max + 1, 0xAB);
  auto r = p.initiator->send(too_big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
  auto readable = p.responder->wait_readable(200ms);
  ASSERT_TRUE(readable);
  EXPECT_FALSE(*readable) << "a refused send must not put a byte on the stream";
  // The channel is still in step: the next message arrives intact.
  ASSERT_TRUE(p.initiator->send_text("PING"));
  EXPECT_EQ(p.responder->receive_text().value(), "PING");
}

// The 2001-byte text is sent successfully, so the limit tested here is the one receive_text
// applies.
TEST(Channel, TextOver2000BytesIsInvalidEvenInAValidFrame) {
  auto p = open_pair(test_invite(2), test_invite(2));
  ASSERT_TRUE(p.initiator && p.responder);
  ASSERT_TRUE(p.initiator->send_text(std::string(2001, 'x')));
  auto r = p.responder->receive_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);

  auto p2 = open_pair(test_invite(2), test_invite(2));
  ASSERT_TRUE(p2.initiator && p2.responder);
  ASSERT_TRUE(p2.initiator->send_text(std::string(2000, 'x')));
  EXPECT_TRUE(p2.responder->receive_text());
  // 0xC0 never occurs in valid UTF-8, so this short text is refused for its encoding, not its
  // length.
  ASSERT_TRUE(p2.initiator->send_text("\xC0\xAF"));
  EXPECT_FALSE(p2.responder->receive_text());
}

// Lengths 16 to 32768 are accepted. 0 and 15 cannot hold even the 16 bytes of an empty message's
// frame, and 32769 is one too many. No body follows the header, so invalid_data shows that the
// length is judged before the body is awaited.
TEST(Channel, BadFrameLengthsAreInvalidData) {
  for (std::uint16_t len :
       {std::uint16_t{0}, std::uint16_t{15}, std::uint16_t{32769}, std::uint16_t{65535}}) {
    auto p = open_pair(test_invite(3), test_invite(3));
    ASSERT_TRUE(p.initiator && p.responder);
    // For example, 32769 is 0x8001 and goes out as 0x80, 0x01.
    std::uint8_t hdr[2] = {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
    ASSERT_TRUE(p.initiator->stream().write_all(hdr));
    auto r = p.responder->receive_bytes();
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_data) << len;
  }
  EXPECT_TRUE(decode_frame_length(0, 16));
  EXPECT_TRUE(decode_frame_length(0x80, 0x00));
}

TEST(Channel, StalledFrameTimesOutAfterFourSeconds) {
  auto p = open_pair(test_invite(4), test_invite(4));
  ASSERT_TRUE(p.initiator && p.responder);
  std::uint8_t hdr[3] = {0, 100, 0x55};  // announces 100 bytes, sends one, then stalls
  ASSERT_TRUE(p.initiator->stream().write_all(hdr));
  auto t0 = std::chrono::steady_clock::now();
  auto r = p.responder->receive_bytes();
  auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::timed_out);
  // The lower bound leaves 100 ms for timing error, the upper one allows for a busy machine.
  EXPECT_GE(elapsed, 3900ms);
  EXPECT_LT(elapsed, 8s);
}

TEST(Channel, PeerCloseIsEndOfInput) {
  auto p = open_pair(test_invite(5), test_invite(5));
  ASSERT_TRUE(p.initiator && p.responder);
  p.initiator->close();
  auto r = p.responder->receive_bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::end_of_input);
}

TEST(Channel, HandshakeRefusals) {
  {
    SCOPED_TRACE("wrong psk");
    auto p = open_pair(test_invite(1), test_invite(2));
    // The initiator's error kind is left open; only the responder, which reads message 1, must
    // report invalid_data.
    EXPECT_FALSE(p.initiator);
    ASSERT_FALSE(p.responder);
    EXPECT_EQ(p.responder.error().kind, ErrorKind::invalid_data);
  }
  {
    SCOPED_TRACE("prologue mismatch: a local-control client on the session port");
    // The keys match here, so the prologue alone must make the handshake fail.
    auto p = open_pair(test_invite(1), test_invite(1), prologue_local, prologue_peer);
    EXPECT_FALSE(p.initiator);
    EXPECT_FALSE(p.responder);
  }
  {
    SCOPED_TRACE("relay prologue against peer prologue");
    auto p = open_pair(test_invite(1), test_invite(1), prologue_relay, prologue_peer);
    EXPECT_FALSE(p.initiator);
    EXPECT_FALSE(p.responder);
  }
}

// A responder must refuse a correctly keyed message 1 whose payload is not "KV1".
TEST(Channel, HandshakePayloadMustBeKV1) {
  // Near misses: a wrong digit, a trailing space, nothing at all and the wrong case, so the
  // comparison has to be exact.
  for (std::string payload : {"KV2", "KV1 ", "", "kv1"}) {
    auto [c, s] = kvtest::loopback_pair();
    InviteCode inv = test_invite(9);
    auto resp = std::async(std::launch::async, [&, s = std::move(s)]() mutable {
      return SecureChannel::open(std::move(s), inv, false, prologue_peer);
    });
    // The prologue string is a temporary, so the span over it is valid only during this call.
    auto hs = noise::HandshakeState::create(true, bytes(std::string(prologue_peer)),
                                            std::span<const std::uint8_t, 32>(inv.psk));
    std::vector<std::uint8_t> msg;
    ASSERT_TRUE(hs.write_message(bytes(payload), msg));
    std::vector<std::uint8_t> frame(2 + msg.size());
    frame[0] = static_cast<std::uint8_t>(msg.size() >> 8);
    frame[1] = static_cast<std::uint8_t>(msg.size());
    std::copy(msg.begin(), msg.end(), frame.begin() + 2);
    ASSERT_TRUE(c.write_all(frame));
    auto r = resp.get();
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
    // The responder closed the stream: our side sees the end, not a message 2.
    std::uint8_t b;
    ASSERT_TRUE(c.set_recv_timeout(2000ms));
    auto n = c.read_some({&b, 1});
    EXPECT_TRUE(!n || *n == 0);
  }
}

}  // namespace
}  // namespace kv
