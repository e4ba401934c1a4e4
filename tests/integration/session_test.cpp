// Assistance sessions end to end in one process: two PeerNodes over real loopback TCP, through the
// in-process relay and through a direct invite (its listener on 127.0.0.1 instead of the route's
// address), and a node against a scripted peer that sends what a well-behaved peer never would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "peer/peer.h"
#include "peer/session_loop.h"
#include "relay.h"
#include "support/fake_desk.h"
#include "support/peer_harness.h"
#include "support/scripted_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using kvtest::ask;
using kvtest::ConsentGate;
using kvtest::FakeDesk;
using kvtest::ScriptedPeer;
using kvtest::wait_until;

// The relay of the tests: in-process on an ephemeral loopback port, and the endpoint of every relay
// invite while it exists.
class TestRelay {
 public:
  TestRelay() : server_(start()), endpoint_(server_->local_addr()) {}
  relay::RelayServer& server() { return *server_; }

 private:
  static std::unique_ptr<relay::RelayServer> start() {
    relay::Config c;
    c.listen = SocketAddrV4{{127, 0, 0, 1}, 0};
    auto s = relay::RelayServer::create(c);
    if (!s) fatal("test relay");
    (*s)->start();
    return std::move(*s);
  }
  std::unique_ptr<relay::RelayServer> server_;
  kvtest::RelayEndpointOverride endpoint_;
};

void script(FakeDesk& desk, const std::function<void(FakeDesk&)>& fn) {
  std::scoped_lock l(desk.mu);
  fn(desk);
}

SystemSample fixed_sample() {
  SystemSample s;
  s.build = 19045;
  s.logical_processors = 8;
  s.cpu_percent = 12;
  s.ram_total_mib = 16000;
  s.ram_available_mib = 8000;
  s.disk_total_mib = 500000;
  s.disk_free_mib = 250000;
  s.uptime_minutes = 1440;
  s.spooler_state = 4;
  s.sampled_at = 1700000000;
  return s;
}
constexpr const char* fixed_sample_display =
    "Windows 19045 · 8 CPU · 12% · RAM libera 8000/16000 MiB · disco libero 250000/500000 MiB · avvio 1440 "
    "min · "
    "stampa attiva";

// Two computers: the assisted one makes the invite, the technician joins it and asks.
class TwoComputers : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
    script(assisted_desk, [](FakeDesk& d) { d.sample = fixed_sample(); });
  }
  void TearDown() override { gate.release(); }

  void connect() {
    const bool relay = GetParam() == Route::relay;
    const std::string invite = assisted.run_command(relay ? "INVITE" : "DIRECT");
    ASSERT_TRUE(invite.starts_with(relay ? "KV2-" : "KV1-127.0.0.1:")) << invite;
    ASSERT_EQ(tech.run_command("JOIN " + invite), "CONNECTING");
    ASSERT_TRUE(kvtest::wait_connected(assisted));
    ASSERT_TRUE(kvtest::wait_connected(tech));
  }
  std::string route_text() const {
    return std::string(GetParam() == Route::relay ? text_relay_session : text_direct_session);
  }

  TestRelay relay;
  ConsentGate gate;
  FakeDesk tech_desk, assisted_desk;
  PeerNode tech{tech_desk, system_clock()};
  PeerNode assisted{assisted_desk, system_clock()};
};

TEST_P(TwoComputers, RequestsAnsweredWithLocalConsent) {
  connect();
  EXPECT_EQ(assisted.status().session_display(), (SessionDisplay{"", route_text()}));
  EXPECT_EQ(tech.status().session_display(), (SessionDisplay{"", route_text()}));

  EXPECT_EQ(ask(tech, "CHECK"), "READY Windows 1.0");
  EXPECT_EQ(tech.status().session_display().status_line, "READY Windows 1.0");

  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(ask(tech, "SUMMARY"), fixed_sample_display);
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false}; });
  EXPECT_EQ(ask(tech, "SUMMARY"), "DENIED");

  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.power = PowerStatus{1, 128, 255};
  });
  EXPECT_EQ(ask(tech, "POWER"), "AC_ONLY · Rete elettrica, nessuna batteria");
  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.power = PowerStatus{0, 1, 57};
  });
  EXPECT_EQ(ask(tech, "POWER"), "BATTERY 57%");

  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.spooler_states = {4};
  });
  EXPECT_EQ(ask(tech, "PRINT"), "ALREADY_RUNNING");
  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.spooler_states = {1};
    d.shell_result = 5;  // the elevation prompt refused
  });
  EXPECT_EQ(ask(tech, "PRINT"), "NOT_CONFIRMED");

  script(assisted_desk, [](FakeDesk& d) {
    // CHECK asked nothing; every other request asked exactly once.
    ASSERT_EQ(d.questions.size(), 6u);
    EXPECT_TRUE(d.questions[0].starts_with("Condividere questo riepilogo con il computer abbinato?\n\n"));
    EXPECT_EQ(d.questions[3], "Condividere il livello della batteria (57%) con il computer abbinato?");
    EXPECT_EQ(d.shell_calls.size(), 1u);
  });
  EXPECT_TRUE(tech_desk.questions.empty());
}

TEST_P(TwoComputers, SecondRequestWhilePendingIsBusyAndTheDesktopIsRefused) {
  connect();
  gate.install(assisted_desk);
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(tech.run_command("SUMMARY"), "PENDING");
  ASSERT_TRUE(gate.wait_asked());
  for (const char* busy : {"SUMMARY", "CHECK", "VIEW", "CONTROL"})
    EXPECT_EQ(tech.run_command(busy), "BUSY") << busy;
  EXPECT_EQ(tech.status().session_display().status_line, "In attesa di consenso o risposta…");
  gate.release();
  ASSERT_TRUE(wait_until([&] { return tech.run_command("RESULT") != "PENDING"; }));
  EXPECT_EQ(tech.run_command("RESULT"), fixed_sample_display);

  // The assisted user refuses the desktop: the technician shows the other side's close and drops
  // the record.
  script(assisted_desk, [](FakeDesk& d) {
    d.screen_thread = [](std::shared_ptr<ScreenSession> s) { close_screen(*s, screen_reason_ended); };
  });
  EXPECT_EQ(tech.run_command("VIEW"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return !tech.status().lock()->screen; }));
  EXPECT_EQ(tech.status().session_display().status_line, "Desktop chiuso dall’altro computer");
  EXPECT_EQ(tech.run_command("SCREEN_STATUS"), "Desktop chiuso dall’altro computer");
  EXPECT_EQ(ask(tech, "CHECK"), "READY Windows 1.0");

  EXPECT_EQ(tech.run_command("STOP"), "CLOSED");
  EXPECT_EQ(tech.status().session_display(), (SessionDisplay{"", "Sessione terminata"}));
  ASSERT_TRUE(wait_until([&] { return !assisted.status().session_attempt_active(); }));
  EXPECT_EQ(assisted.status().session_display().status_line, "Collegamento chiuso");
  ASSERT_TRUE(wait_until([&] { return tech.threads_running() == 0; }));
  EXPECT_EQ(tech.status().session_display().status_line, "Sessione terminata");
}

TEST_P(TwoComputers, AnswerOfAnEndedSessionIsDropped) {
  connect();
  gate.install(assisted_desk);
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(tech.run_command("SUMMARY"), "PENDING");
  ASSERT_TRUE(gate.wait_asked());
  EXPECT_EQ(tech.run_command("STOP"), "CLOSED");
  ASSERT_TRUE(wait_until([&] { return !assisted.status().session_attempt_active(); }));

  // A new session between the same two computers, then the user presses Yes on the old question.
  connect();
  gate.release();
  ASSERT_TRUE(wait_until([&] { return assisted.threads_running() == 1; }));  // only the runner is left
  {
    auto g = assisted.status().lock();
    EXPECT_TRUE(g->outbox.empty());
    EXPECT_FALSE(g->request_in_progress);
  }
  // A stray answer would have ended the technician's session (nothing pending) or answered this.
  EXPECT_EQ(tech.run_command("RESULT"), "CONNECTED");
  EXPECT_EQ(ask(tech, "CHECK"), "READY Windows 1.0");
}

INSTANTIATE_TEST_SUITE_P(Routes, TwoComputers, ::testing::Values(Route::relay, Route::direct),
                         [](const auto& info) { return info.param == Route::relay ? "Relay" : "Direct"; });

TEST(SessionAttempt, StopWhileTheHostWaitsOnTheRelay) {
  TestRelay relay;
  FakeDesk desk;
  PeerNode node(desk, system_clock());
  ASSERT_TRUE(node.run_command("INVITE").starts_with("KV2-"));
  ASSERT_TRUE(wait_until([&] { return relay.server().counters().rooms_waiting == 1; }));
  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // one relay poll is 150 ms
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Sessione terminata"}));
}

// The node under test joins a peer played by the test.
class AgainstScript : public ::testing::Test {
 protected:
  void TearDown() override { gate.release(); }

  std::optional<ScriptedPeer> join() { return kvtest::join_scripted_peer(node); }
  void expect_closed_with(ScriptedPeer& peer, const std::string& text) {
    EXPECT_TRUE(peer.closed_by_node());
    EXPECT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }));
    EXPECT_EQ(node.status().session_display().status_line, text);
  }

  ConsentGate gate;
  FakeDesk desk;
  PeerNode node{desk, system_clock()};
};

TEST_F(AgainstScript, AnswersAreJudgedAndMalformedOnesEndTheSession) {
  {
    auto peer = join();
    ASSERT_TRUE(peer);
    EXPECT_EQ(node.run_command("POWER"), "PENDING");
    EXPECT_EQ(peer->next_line(), "Q POWER");
    ASSERT_TRUE(peer->send("R POWER +1500"));
    ASSERT_TRUE(wait_until([&] { return node.run_command("RESULT") == "POWER CPU 1500 mW"; }));
    EXPECT_EQ(node.run_command("SUMMARY"), "PENDING");
    EXPECT_EQ(peer->next_line(), "Q SUMMARY");
    ASSERT_TRUE(peer->send("R SUMMARY 14.5 8 123 16384 20000 500000 1"));
    ASSERT_TRUE(wait_until([&] {
      return node.run_command("RESULT") ==
             "macOS 14.5 · 8 CPU · 12.3% · RAM 16384 MiB · disco libero 20000/500000 MiB · CUPS attivo";
    }));
    EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  }
  struct Case {
    const char* word;
    const char* answer;
  } cases[] = {
      {"POWER", "BATTERY 101"},
      {"CHECK", "WIN 2"},
      {"SUMMARY", "WINDOWS 19045 8 12 16000 8000 500000 250000 1440"},
      {"SUMMARY", "SUMMARY 14.5 8 2000 16384 20000 500000 1"},
      {"PRINT", "AC_ONLY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " answered " + c.answer);
    auto peer = join();
    ASSERT_TRUE(peer);
    EXPECT_EQ(node.run_command(c.word), "PENDING");
    EXPECT_EQ(peer->next_line(), std::string("Q ") + c.word);
    ASSERT_TRUE(peer->send(std::string("R ") + c.answer));
    expect_closed_with(*peer, "Collegamento chiuso");
    EXPECT_EQ(node.run_command("RESULT"), "IDLE");
  }
}

TEST_F(AgainstScript, LinesThatBreakTheRulesEndTheSessionAndTheNodeGoesOn) {
  gate.install(desk);  // the POWER question below stays open
  struct Case {
    std::vector<std::string> before;
    std::string line;
  } cases[] = {
      {{}, "Q CPU"},
      {{}, "Q check"},
      {{"Q POWER"}, "Q CHECK"},  // a second request before the first was answered
      {{}, "R WIN 1"},           // an answer with nothing pending
      {{}, "QCHECK"},
      {{}, "X hello"},
      {{}, ""},
      {{}, "PING "},
      {{}, "D 340282366920938463463374607431768211456 END"},
      {{}, "D 5"},
      {{}, "D 5 F 1 3"},       // a frame shorter than any JPEG
      {{}, "D 5 F 1 900001"},  // a frame longer than allowed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    auto peer = join();
    ASSERT_TRUE(peer);
    for (const auto& l : c.before) ASSERT_TRUE(peer->send(l));
    if (!c.before.empty()) {
      ASSERT_TRUE(gate.wait_asked());  // the question is open now
    }
    ASSERT_TRUE(peer->send(c.line));
    expect_closed_with(*peer, "Collegamento chiuso");
  }
  gate.release();  // the POWER answer of an ended session is dropped
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));
  auto peer = join();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->send("Q CHECK"));
  EXPECT_EQ(peer->next_line(), "R WIN 1");
  EXPECT_EQ(desk.questions.size(), 1u);
}

TEST_F(AgainstScript, ScreenLinesOnTheAssistedSide) {
  auto peer = join();
  ASSERT_TRUE(peer);
  // A desktop request makes the sharing record and starts the desk's screen thread, played here:
  // the user refuses.
  ASSERT_TRUE(peer->send("D +42 ASK CONTROL"));
  ASSERT_TRUE(wait_until([&] {
    std::scoped_lock l(desk.mu);
    return !desk.screen_sessions.empty();
  }));
  auto sharing = [&] {
    std::scoped_lock l(desk.mu);
    return desk.screen_sessions[0];
  }();
  EXPECT_EQ(sharing->id, 42u);
  EXPECT_TRUE(sharing->sharing && sharing->control);
  EXPECT_EQ(node.status().lock()->screen, sharing);
  close_screen(*sharing, screen_reason_ended);
  EXPECT_EQ(peer->next_line(), "D 42 END");
  ASSERT_TRUE(wait_until([&] { return !node.status().lock()->screen; }));
  EXPECT_EQ(node.status().session_display().status_line, "Desktop terminato");

  // A frame for a session this side does not know is read and dropped; the stream stays in step.
  ASSERT_TRUE(peer->send("D 77 F 9 40000"));
  std::vector<std::uint8_t> chunk(32000, 0xAB);
  ASSERT_TRUE(peer->send_bytes(chunk));
  ASSERT_TRUE(peer->send_bytes(std::span(chunk).first(8000)));
  for (const char* ignored : {"D 77 OK", "D 77 A 1", "D 77 E 3", "D 77 nonsense"})
    ASSERT_TRUE(peer->send(ignored));
  ASSERT_TRUE(peer->send("Q CHECK"));
  EXPECT_EQ(peer->next_line(), "R WIN 1");

  // While a request is being answered here, a desktop request is refused.
  gate.install(desk);
  script(desk, [](FakeDesk& d) { d.answers = {true}; });
  ASSERT_TRUE(peer->send("Q POWER"));
  ASSERT_TRUE(gate.wait_asked());
  ASSERT_TRUE(peer->send("D 43 ASK VIEW"));
  EXPECT_EQ(peer->next_line(), "D 43 END");
  gate.release();
  EXPECT_EQ(peer->next_line(), "R AC_ONLY");

  // So is one while this side waits for the answer to its own request.
  EXPECT_EQ(node.run_command("CHECK"), "PENDING");
  EXPECT_EQ(peer->next_line(), "Q CHECK");
  ASSERT_TRUE(peer->send("D 44 ASK VIEW"));
  EXPECT_EQ(peer->next_line(), "D 44 END");
  ASSERT_TRUE(peer->send("R WIN 1"));
  ASSERT_TRUE(wait_until([&] { return node.run_command("RESULT") == "READY Windows 1.0"; }));

  // A chunk of the wrong size leaves the stream out of step: the session ends.
  ASSERT_TRUE(peer->send("D 78 F 1 40000"));
  ASSERT_TRUE(peer->send_bytes(std::span(chunk).first(31999)));
  expect_closed_with(*peer, "Collegamento chiuso");
}

TEST_F(AgainstScript, ScreenLinesOnTheViewingSide) {
  auto peer = join();
  ASSERT_TRUE(peer);
  auto screen_id = [&] { return u128_to_decimal(node.status().lock()->screen->id); };

  EXPECT_EQ(node.run_command("VIEW"), "PENDING");
  const std::string view_id = screen_id();
  EXPECT_EQ(peer->next_line(), "D " + view_id + " ASK VIEW");
  // While the desktop is open here, a request from the other side is refused without a question.
  ASSERT_TRUE(peer->send("Q SUMMARY"));
  EXPECT_EQ(peer->next_line(), "R DENIED");
  EXPECT_TRUE(desk.questions.empty());
  EXPECT_EQ(node.run_command("END_SCREEN"), "CLOSED");
  EXPECT_EQ(peer->next_line(), "D " + view_id + " END");
  ASSERT_TRUE(wait_until([&] { return !node.status().lock()->screen; }));
  EXPECT_EQ(node.status().session_display().status_line, "Desktop terminato localmente");

  EXPECT_EQ(node.run_command("CONTROL"), "PENDING");
  const std::string control_id = screen_id();
  EXPECT_NE(control_id, view_id);
  EXPECT_EQ(peer->next_line(), "D " + control_id + " ASK CONTROL");
  ASSERT_TRUE(peer->send("D " + control_id + " END"));
  EXPECT_EQ(peer->next_line(), "D " + control_id + " END");
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Desktop chiuso dall’altro computer");
  // The loop drops the record just after it sends the end line; until then VIEW is still BUSY.
  ASSERT_TRUE(wait_until([&] { return !node.status().lock()->screen; }));

  // A frame for a desktop that was never accepted breaks the protocol.
  EXPECT_EQ(node.run_command("VIEW"), "PENDING");
  const std::string third = screen_id();
  EXPECT_EQ(peer->next_line(), "D " + third + " ASK VIEW");
  ASSERT_TRUE(peer->send("D " + third + " F 1 4"));
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
  ASSERT_TRUE(peer->send_bytes(jpeg));
  expect_closed_with(*peer, "Collegamento chiuso");
}

}  // namespace
}  // namespace kv
