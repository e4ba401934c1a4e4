// The session's time limits: 15 minutes, 14 s of silence, 59 s of result display, 304 s for an
// answer, 150 s for a desktop request, and the 180 s and 20 s attempts. They run on a manual clock
// while real sockets carry the lines; one test waits out the silence limit in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer.h"
#include "relay.h"
#include "support/fake_desk.h"
#include "support/peer_harness.h"
#include "support/scripted_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using kvtest::FakeDesk;
using kvtest::ScriptedPeer;
using kvtest::wait_until;

class ManualSession : public ::testing::Test {
 protected:
  std::optional<ScriptedPeer> join() { return kvtest::join_scripted_peer(node); }

  // Moves the clock, then makes sure the node has received a line after the move (it answers a
  // link check without asking anyone, or refuses it while a desktop is open). The other lines the
  // node sent meanwhile are returned.
  std::optional<std::vector<std::string>> step(ScriptedPeer& peer, std::chrono::seconds by) {
    clock.advance(by);
    if (!peer.send("Q CHECK")) return std::nullopt;
    std::vector<std::string> others;
    for (;;) {
      auto line = peer.next_line();
      if (!line) return std::nullopt;
      if (*line == "R WIN 1" || *line == "R DENIED") return others;
      others.push_back(*line);
    }
  }
  // Steps of 13 s (inside the silence limit) until `total` has passed.
  bool keep_alive_for(ScriptedPeer& peer, std::chrono::seconds total) {
    while (total > 0s) {
      const auto by = std::min<std::chrono::seconds>(total, 13s);
      if (!step(peer, by)) return false;
      total -= by;
    }
    return true;
  }
  std::string status_line() { return node.status().session_display().status_line; }

  ManualClock clock;
  FakeDesk desk;
  PeerNode node{desk, clock};
};

TEST_F(ManualSession, DesktopRequestResultAndSessionLimits) {
  const Instant t0 = clock.now();
  auto peer = join();
  ASSERT_TRUE(peer);

  // A desktop request nobody answers: waiting until 150 s, timed out at 151 s.
  EXPECT_EQ(node.run_command("VIEW"), "PENDING");
  const std::string id = u128_to_decimal(node.status().lock()->screen->id);
  EXPECT_EQ(peer->next_line(), "D " + id + " ASK VIEW");
  ASSERT_TRUE(keep_alive_for(*peer, 150s));
  EXPECT_EQ(status_line(), "Desktop · in attesa di consenso locale");
  auto seen = step(*peer, 1s);
  ASSERT_TRUE(seen);
  // The end line may come just before or just after the answer to the step's own line.
  if (seen->empty()) seen->push_back(peer->next_line().value_or("nothing"));
  EXPECT_EQ(*seen, std::vector<std::string>{"D " + id + " END"});
  ASSERT_TRUE(wait_until([&] { return !node.status().lock()->screen; }));
  EXPECT_EQ(status_line(), "Desktop scaduto o senza risposta");

  // A result is shown for 59 whole seconds.
  EXPECT_EQ(node.run_command("CHECK"), "PENDING");
  EXPECT_EQ(peer->next_line(), "Q CHECK");
  ASSERT_TRUE(peer->send("R MAC 1"));
  ASSERT_TRUE(wait_until([&] { return node.run_command("RESULT") == "READY macOS 1.0"; }));
  ASSERT_TRUE(keep_alive_for(*peer, 59s));
  EXPECT_EQ(status_line(), "READY macOS 1.0");
  ASSERT_TRUE(step(*peer, 1s));
  EXPECT_EQ(status_line(), "Desktop scaduto o senza risposta");
  EXPECT_EQ(node.run_command("RESULT"), "CONNECTED");

  // Lines keep flowing up to 899 s after the attempt began; at 900 s the session ends.
  ASSERT_TRUE(
      keep_alive_for(*peer, std::chrono::duration_cast<std::chrono::seconds>(t0 + 899s - clock.now())));
  EXPECT_EQ(node.run_command("RESULT"), "CONNECTED");
  clock.advance(1s);
  EXPECT_TRUE(peer->closed_by_node());
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Sessione terminata"}));
}

TEST_F(ManualSession, UnansweredRequestResetsTheSessionAt305Seconds) {
  auto peer = join();
  ASSERT_TRUE(peer);
  EXPECT_EQ(node.run_command("POWER"), "PENDING");
  EXPECT_EQ(peer->next_line(), "Q POWER");
  ASSERT_TRUE(keep_alive_for(*peer, 304s));
  EXPECT_EQ(status_line(), "In attesa di consenso o risposta…");
  clock.advance(1s);
  // The loop's own housekeeping resets the session; the loop then finds itself replaced and the
  // runner leaves the timeout text in place.
  EXPECT_TRUE(peer->closed_by_node());
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(node.status().session_display(),
            (SessionDisplay{"", "Timeout · verifica l’esito sul dispositivo"}));
}

TEST_F(ManualSession, SilenceOfMoreThan14WholeSecondsEndsTheSession) {
  auto peer = join();
  ASSERT_TRUE(peer);
  clock.advance(14s + 999ms);
  std::this_thread::sleep_for(400ms);  // several passes of the loop see the clock
  EXPECT_EQ(node.run_command("RESULT"), "CONNECTED");
  clock.advance(1ms);
  EXPECT_TRUE(peer->closed_by_node());
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(status_line(), "Sessione terminata");
}

TEST_F(ManualSession, RelayHostWaitsUntil180Seconds) {
  relay::Config c;
  c.listen = SocketAddrV4{{127, 0, 0, 1}, 0};
  auto server = relay::RelayServer::create(c);
  ASSERT_TRUE(server);
  (*server)->start();
  kvtest::RelayEndpointOverride endpoint((*server)->local_addr());

  ASSERT_TRUE(node.run_command("INVITE").starts_with("KV2-"));
  ASSERT_TRUE(wait_until([&] { return (*server)->counters().rooms_waiting == 1; }));
  clock.advance(179s + 999ms);
  std::this_thread::sleep_for(400ms);  // more than two polls of the room
  EXPECT_TRUE(node.status().session_attempt_active());
  EXPECT_EQ(status_line(), "Invito valido 3 minuti · condividilo solo con il tecnico");
  clock.advance(1ms);
  ASSERT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }, 2s));
  EXPECT_EQ(node.status().session_display(),
            (SessionDisplay{"", "Invito scaduto, errato o indirizzo non raggiungibile"}));
}

TEST_F(ManualSession, DirectInviteNobodyUsesEndsAfter180Seconds) {
  node.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
  const Instant t0 = clock.now();
  ASSERT_TRUE(node.run_command("DIRECT").starts_with("KV1-127.0.0.1:"));
  // The wait sleeps on the manual clock between its polls, so it runs through its 180 s at once.
  ASSERT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }));
  EXPECT_GE(clock.now() - t0, 179s);
  EXPECT_EQ(status_line(), "Invito scaduto, errato o indirizzo non raggiungibile");
}

// A relay that closes every joiner (no host in its room), counting them; on the first one it can
// move the clock past the joiner's 20 s.
class ClosingRelay {
 public:
  ClosingRelay(ManualClock& clock, bool jump_past_deadline)
      : listener_(bind()), endpoint_(*listener_.local_addr()), thread_([this, &clock, jump_past_deadline] {
          while (!stop_) {
            auto s = listener_.accept_within(50ms);
            if (!s) continue;
            std::uint8_t hello[21];
            (void)s->set_recv_timeout(2000ms);
            (void)s->read_exact(hello);
            if (jump_past_deadline && joiners_ == 0) clock.advance(21s);
            ++joiners_;
          }
        }) {}
  ~ClosingRelay() {
    stop_ = true;
    thread_.join();
  }
  int joiners() const { return joiners_; }

 private:
  static TcpListener bind() {
    auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
    if (!l) fatal("test listener");
    return std::move(*l);
  }
  TcpListener listener_;
  kvtest::RelayEndpointOverride endpoint_;
  std::atomic<bool> stop_{false};
  std::atomic<int> joiners_{0};
  std::thread thread_;
};

TEST_F(ManualSession, JoinerRetriesTwiceWithinItsTwentySeconds) {
  for (bool past_deadline : {false, true}) {
    SCOPED_TRACE(past_deadline ? "clock moved past 20 s by the first attempt" : "within 20 s");
    ClosingRelay relay(clock, past_deadline);
    const std::string invite = format_invite(new_relay_invite());
    EXPECT_EQ(node.run_command("JOIN " + invite), "CONNECTING");
    ASSERT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }));
    EXPECT_EQ(status_line(), "Invito scaduto, errato o indirizzo non raggiungibile");
    EXPECT_EQ(relay.joiners(), past_deadline ? 1 : 3);
  }
}

// The one test of a limit in real time: a peer that goes silent is dropped after about 15 s.
TEST(SessionRealTime, SilentPeerIsDroppedAfterFifteenSeconds) {
  FakeDesk desk;
  PeerNode node(desk, system_clock());
  auto listening = ScriptedPeer::listen();
  ASSERT_EQ(node.run_command("JOIN " + listening.text()), "CONNECTING");
  auto peer = listening.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(kvtest::wait_connected(node));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer->closed_by_node(20s));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 14500ms);
  EXPECT_LT(took, 16500ms);
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(node.status().session_display().status_line, "Sessione terminata");
}

}  // namespace
}  // namespace kv
