/*
 * Exercises the direct invite path over real sockets, then checks the bytes of a relay hello
 * message. The two-sided tests run wait_direct on a std::async thread while the test thread plays
 * the partner through connect_direct or a bare TcpStream, and the outcome is collected from the
 * future. Both sides share one LoopbackDirect: the listener is moved into the wait, and the invite
 * gives the partner its address and key. Handshake work goes through the shared spawn function
 * into one thread group that outlives the single tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "channel/rendezvous.h"
#include "peer/thread_group.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Direct invites are tested on 127.0.0.1: the route's own address would be another interface.
struct LoopbackDirect {
  TcpListener listener;
  InviteCode invite;
};

// The handshake threads' owner; joined when the test binary ends.
ThreadGroup handshake_threads;
const Spawn spawn = [](std::function<void()> fn) { handshake_threads.start(std::move(fn)); };

LoopbackDirect loopback_direct() {
  // Port 0 lets the system pick a free port, so the real one must be read back before the invite
  // is built.
  auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  auto port = l->local_addr()->port;
  return {std::move(*l), new_direct_invite({127, 0, 0, 1}, port)};
}

TEST(Direct, OpenDirectListenerListensOnTheRouteAddress) {
  auto d = open_direct_listener();
  if (!d) GTEST_SKIP() << "no IPv4 default route here: " << d.error().describe();
  EXPECT_NE(d->addr.port, 0);
  EXPECT_NE(d->addr.ip, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(*d->listener.local_addr(), d->addr);
}

TEST(Direct, PartnerMeetsTheWaitingSide) {
  auto d = loopback_direct();
  // The lambda holds d by reference. The future is declared after d, so it is destroyed first, and
  // its destructor blocks until the wait ends, even when an ASSERT returns early.
  auto waiting = std::async(std::launch::async, [&] {
    return wait_direct(
        std::move(d.listener), d.invite, [] { return true; }, spawn);
  });
  auto joined = connect_direct(d.invite);
  auto host = waiting.get();
  ASSERT_TRUE(joined) << joined.error().describe();
  ASSERT_TRUE(host) << host.error().describe();
  ASSERT_TRUE(joined->send_text("Q CHECK"));
  // A failed receive becomes an empty string, so it shows up as a mismatch.
  EXPECT_EQ(host->receive_text().value_or(""), "Q CHECK");
  // An invite admits one partner: the listener is closed now.
  auto again = TcpStream::connect(d.invite.addr, 1000ms);
  EXPECT_FALSE(again);
}

TEST(Direct, WrongKeyFirstThenTheRightPartner) {
  auto d = loopback_direct();
  auto waiting = std::async(std::launch::async, [&] {
    return wait_direct(
        std::move(d.listener), d.invite, [] { return true; }, spawn);
  });
  InviteCode stranger = d.invite;
  // Flipping one bit guarantees a different key; the copy leaves d.invite valid for the real
  // partner below.
  stranger.psk[0] ^= 1;
  EXPECT_FALSE(connect_direct(stranger));
  {
    // A scanner that connects and says nothing costs the wait at most one frame deadline.
    auto scanner = TcpStream::connect(d.invite.addr, 1000ms);
    ASSERT_TRUE(scanner);
  }
  auto joined = connect_direct(d.invite);
  ASSERT_TRUE(joined) << joined.error().describe();
  ASSERT_TRUE(waiting.get());
}

// Strangers who connect just before the partner and say nothing must not make the partner's
// handshake wait past its own deadline: the first valid partner wins.
TEST(Direct, SilentStrangersJustBeforeThePartnerDoNotMakeItFail) {
  auto d = loopback_direct();
  auto waiting = std::async(std::launch::async, [&] {
    return wait_direct(
        std::move(d.listener), d.invite, [] { return true; }, spawn);
  });
  // The vector keeps these connections open while the partner dials, unlike the scanner above,
  // which closes at the end of its block.
  std::vector<TcpStream> silent;
  for (int i = 0; i < 2; ++i) {
    auto s = TcpStream::connect(d.invite.addr, 1000ms);
    ASSERT_TRUE(s);
    silent.push_back(std::move(*s));
  }
  std::this_thread::sleep_for(200ms);  // the waiting side has taken them by now
  auto joined = connect_direct(d.invite);
  ASSERT_TRUE(joined) << joined.error().describe();
  auto host = waiting.get();
  ASSERT_TRUE(host) << host.error().describe();
  ASSERT_TRUE(joined->send_text("Q CHECK"));
  EXPECT_EQ(host->receive_text().value_or(""), "Q CHECK");
}

TEST(Direct, GivesUpAfter179SecondsAndClosesTheListener) {
  ManualClock clock;
  auto d = loopback_direct();
  auto r = wait_direct(
      std::move(d.listener), d.invite, [] { return true; }, spawn, clock);
  ASSERT_FALSE(r);
  // A fresh ManualClock supplies the starting time, so the wait must end between 179 and 181
  // seconds of manual time.
  EXPECT_GE(clock.now(), ManualClock().now() + 179s);
  EXPECT_LE(clock.now(), ManualClock().now() + 181s);
  EXPECT_FALSE(TcpStream::connect(d.invite.addr, 1000ms)) << "the port must be closed after the wait";
}

TEST(Direct, ReplacedAttemptStopsTheWaitWithinOnePoll) {
  auto d = loopback_direct();
  // Atomic because the waiting thread reads it while this thread clears it.
  std::atomic<bool> current{true};
  auto t0 = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    return wait_direct(
        std::move(d.listener), d.invite, [&] { return current.load(); }, spawn);
  });
  std::this_thread::sleep_for(300ms);
  current = false;
  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiting.get());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(Direct, ConnectToNobodyFails) {
  auto d = loopback_direct();
  d.listener.close();
  EXPECT_FALSE(connect_direct(d.invite));
}

TEST(Relay, HelloForRoomOne) {
  auto h = relay_wire::make_hello(true, 1);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 5), "KV11H");
  // Room 1 fills bytes 5 to 20 with the highest byte first: fifteen zeros, then 1. Byte 4 is H or
  // J depending on the first argument.
  for (int i = 5; i < 20; ++i) EXPECT_EQ(h[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(h[20], 1);
  EXPECT_EQ(relay_wire::make_hello(false, 1)[4], 'J');
}

}  // namespace
}  // namespace kv
