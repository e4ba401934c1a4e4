/*
 * Drives both sides of meet_on_relay against a relay on loopback and checks the results, how long
 * they took and what the relay counted. The fixture gives its tests a fresh relay and an invite
 * carrying that relay's address; where two sides must wait for each other, one runs in std::async
 * and short sleeps set the order of arrival. Deadlines are read from a Clock that a test can
 * replace and move, while elapsed time is measured in real time. The last test puts a scripted
 * listener in the relay's place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/random.h"
#include "channel/rendezvous.h"
#include "relay.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class RelayRendezvous : public testing::Test {
 protected:
  void SetUp() override {
    relay::Config cfg;
    // Port 0 lets the system pick a free port, so the invite can only get its address from
    // local_addr() once the relay exists.
    cfg.listen = SocketAddrV4{{127, 0, 0, 1}, 0};
    auto r = relay::RelayServer::create(cfg);
    ASSERT_TRUE(r) << r.error().describe();
    relay_ = std::move(*r);
    relay_->start();
    invite_ = new_relay_invite();
    invite_.addr = relay_->local_addr();
  }

  // The deadline is an absolute time on c, so a test with a ManualClock must pass the same clock
  // here and to meet_on_relay.
  RelayAttempt host_attempt(Clock& c = system_clock()) { return {true, c.now() + 180s}; }
  RelayAttempt join_attempt(Clock& c = system_clock()) { return {false, c.now() + 20s}; }

  std::unique_ptr<relay::RelayServer> relay_;
  InviteCode invite_;
};

StillCurrent always() {
  return [] { return true; };
}

TEST_F(RelayRendezvous, HostAndJoinerMeetAndTalk) {
  auto host =
      std::async(std::launch::async, [&] { return meet_on_relay(invite_, host_attempt(), always()); });
  std::this_thread::sleep_for(100ms);  // let the host register first
  auto joiner = meet_on_relay(invite_, join_attempt(), always());
  auto h = host.get();
  ASSERT_TRUE(joiner) << joiner.error().describe();
  ASSERT_TRUE(h) << h.error().describe();
  ASSERT_TRUE(joiner->send_text("Q CHECK"));
  EXPECT_EQ(h->receive_text().value_or(""), "Q CHECK");
  ASSERT_TRUE(h->send_text("R WIN 1"));
  EXPECT_EQ(joiner->receive_text().value_or(""), "R WIN 1");
}

TEST_F(RelayRendezvous, EarlyJoinerRetriesAfter300msAndMeetsTheHost) {
  auto t0 = Steady::now();
  auto joiner =
      std::async(std::launch::async, [&] { return meet_on_relay(invite_, join_attempt(), always()); });
  std::this_thread::sleep_for(150ms);  // the relay has closed the first attempt by now
  auto host =
      std::async(std::launch::async, [&] { return meet_on_relay(invite_, host_attempt(), always()); });
  auto j = joiner.get();
  ASSERT_TRUE(j) << j.error().describe();
  ASSERT_TRUE(host.get());
  EXPECT_GE(Steady::now() - t0, 300ms);
  relay_->sync();
  // Exactly one refusal: the first try found no host, and the retry, due after the host's start at
  // about 150 ms, met it.
  EXPECT_EQ(relay_->counters().closed(relay::CloseReason::no_host), 1u);
}

TEST_F(RelayRendezvous, JoinerWithoutHostGivesUpAfterThreeAttempts) {
  auto t0 = Steady::now();
  auto j = meet_on_relay(invite_, join_attempt(), always());
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().kind, ErrorKind::end_of_input);
  auto elapsed = Steady::now() - t0;
  EXPECT_GE(elapsed, 600ms);  // two pauses, none after the last attempt
  // Far below the 20 s deadline of join_attempt, so it is the number of attempts that ends this,
  // not the time.
  EXPECT_LT(elapsed, 3s);
  relay_->sync();
  EXPECT_EQ(relay_->counters().closed(relay::CloseReason::no_host), 3u);
}

TEST_F(RelayRendezvous, NoAttemptAfterTheDeadlineOrWhenReplaced) {
  ManualClock clock;
  // A deadline equal to the present already counts as passed. The next call has 20 s left and is
  // stopped by its callback alone.
  RelayAttempt late{false, clock.now()};
  EXPECT_FALSE(meet_on_relay(invite_, late, always(), clock));
  EXPECT_FALSE(meet_on_relay(
      invite_, join_attempt(clock), [] { return false; }, clock));
  relay_->sync();
  EXPECT_EQ(relay_->counters().accepted, 0u);
}

TEST_F(RelayRendezvous, ReplacedAttemptEndsTheHostsWaitWithinAPoll) {
  // Atomic because the host's thread reads it while the test thread clears it.
  std::atomic<bool> current{true};
  auto host = std::async(std::launch::async, [&] {
    return meet_on_relay(invite_, host_attempt(), [&] { return current.load(); });
  });
  std::this_thread::sleep_for(400ms);
  auto stopped = Steady::now();
  current = false;
  EXPECT_FALSE(host.get());
  EXPECT_LT(Steady::now() - stopped, 400ms);  // one 150 ms read plus scheduling
}

TEST_F(RelayRendezvous, HostGivesUpAtItsDeadline) {
  ManualClock clock;
  // Computed before the thread starts, so the deadline is 180 s on the manual clock whatever the
  // scheduling, and advancing by 181 s passes it.
  RelayAttempt attempt = host_attempt(clock);
  auto host =
      std::async(std::launch::async, [&] { return meet_on_relay(invite_, attempt, always(), clock); });
  std::this_thread::sleep_for(300ms);
  clock.advance(181s);
  auto t = Steady::now();
  auto r = host.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::timed_out);
  EXPECT_LT(Steady::now() - t, 1s);
}

TEST_F(RelayRendezvous, WrongKeyOnTheRelayFailsBothSides) {
  InviteCode other = invite_;
  // One flipped bit; the room and address stay the same, so both sides still reach the same relay.
  other.psk[5] ^= 0x40;
  auto host =
      std::async(std::launch::async, [&] { return meet_on_relay(invite_, host_attempt(), always()); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(meet_on_relay(other, join_attempt(), always()));
  EXPECT_FALSE(host.get());
}

// A relay that answers the host's hello with something other than "R".
TEST(RelayAnswers, HostFailsAtOnceOnAnyOtherAnswer) {
  for (std::uint8_t answer : {std::uint8_t{'P'}, std::uint8_t{'X'}}) {
    auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
    InviteCode inv = new_relay_invite();
    inv.addr = *l->local_addr();
    relay_wire::Hello seen{};
    auto fake = std::async(std::launch::async, [&] {
      auto s = l->accept_within(2000ms);
      if (!s || !s->read_exact(seen)) return;
      (void)s->write_all({&answer, 1});
      std::this_thread::sleep_for(2s);  // keep the connection open: the failure must not wait for it
    });
    auto t0 = Steady::now();
    auto r = meet_on_relay(inv, RelayAttempt{true, system_clock().now() + 180s}, always());
    EXPECT_FALSE(r);
    // The listener holds the connection for 2 s after answering, so returning within 1 s shows
    // that the answer itself ended the attempt.
    EXPECT_LT(Steady::now() - t0, 1s) << "answer " << answer;
    EXPECT_EQ(seen, relay_wire::make_hello(true, *inv.relay_room));
    fake.get();
  }
}

}  // namespace
}  // namespace kv
