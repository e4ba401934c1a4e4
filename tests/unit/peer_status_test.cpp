#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "requests/requests.h"
#include "peer/peer.h"
#include "peer/session_loop.h"
#include "peer/session_status.h"
#include "screen/screen.h"
#include "support/fake_desk.h"
#include "support/scripted_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using kvtest::FakeDesk;

constexpr u128 session_id = 0x1234;

// Puts the status in the state of a connected session without any network.
void pretend_connected(SessionStatus& s, u128 id = session_id) {
  auto g = s.lock();
  g->current_id = id;
  g->attempt_active = true;
  g->connected = true;
}

TEST(SessionStatus, DisplayFallsThroughScreenPendingResultModeReady) {
  ManualClock clock;
  SessionStatus s(clock);
  EXPECT_EQ(s.session_display(), (SessionDisplay{"", "Pronto · crea o incolla un invito"}));
  {
    auto g = s.lock();
    g->invite_text = "KV2-x";
    g->mode_line = "Connessione in corso…";
  }
  EXPECT_EQ(s.session_display(), (SessionDisplay{"KV2-x", "Connessione in corso…"}));
  s.lock()->last_result = TimedText{"READY Windows 1.0", clock.now()};
  EXPECT_EQ(s.session_display().status_line, "READY Windows 1.0");
  s.lock()->pending_request = TimedText{"POWER", clock.now()};
  EXPECT_EQ(s.session_display().status_line, "In attesa di consenso o risposta…");
  s.lock()->screen = new_screen_session(7, false, true, clock);
  EXPECT_EQ(s.session_display().status_line, "Desktop · in attesa di consenso locale");
}

TEST(SessionStatus, ResultShownFor59WholeSecondsThenModeLine) {
  ManualClock clock;
  SessionStatus s(clock);
  s.lock()->mode_line = "Diretto · sessione cifrata di 15 minuti";
  s.lock()->last_result = TimedText{"BATTERY 57%", clock.now()};
  clock.advance(59s + 999ms);
  EXPECT_EQ(s.session_display().status_line, "BATTERY 57%");
  clock.advance(1ms);
  EXPECT_EQ(s.session_display().status_line, "Diretto · sessione cifrata di 15 minuti");
  EXPECT_FALSE(s.lock()->last_result);
}

TEST(SessionStatus, RequestUnansweredResetsAt305Seconds) {
  ManualClock clock;
  SessionStatus s(clock);
  pretend_connected(s);
  {
    auto g = s.lock();
    g->pending_request = TimedText{"SUMMARY", clock.now()};
    g->outbox.push_back("Q SUMMARY");
    g->screen = new_screen_session(9, false, false, clock);
  }
  auto screen = s.lock()->screen;
  clock.advance(304s + 999ms);
  s.lock().housekeeping();
  EXPECT_TRUE(s.is_current_connected(session_id));
  clock.advance(1ms);
  EXPECT_EQ(s.session_display(), (SessionDisplay{"", "Timeout · verifica l’esito sul dispositivo"}));
  EXPECT_FALSE(s.is_current_attempt(session_id));
  EXPECT_FALSE(s.session_attempt_active());
  auto g = s.lock();
  EXPECT_EQ(g->current_id, u128(0));
  EXPECT_TRUE(g->outbox.empty());
  EXPECT_FALSE(g->pending_request);
  EXPECT_FALSE(g->screen);
  EXPECT_TRUE(screen->closed());
  EXPECT_EQ(screen_status_text(*screen), "Timeout · verifica l’esito sul dispositivo");
}

TEST(SessionStatus, CurrentChecksAndReset) {
  ManualClock clock;
  SessionStatus s(clock);
  {
    auto g = s.lock();
    g->current_id = session_id;
    g->attempt_active = true;
    g->invite_text = "KV1-…";
    g->request_in_progress = true;
    g->last_result = TimedText{"x", clock.now()};
  }
  EXPECT_TRUE(s.is_current_attempt(session_id));
  EXPECT_FALSE(s.is_current_connected(session_id));  // not connected yet
  EXPECT_FALSE(s.is_current_attempt(session_id + 1));
  s.lock()->connected = true;
  EXPECT_TRUE(s.is_current_connected(session_id));
  s.reset_with_status("Sessione terminata");
  s.reset_with_status("Collegamento chiuso");  // a later reset only replaces the mode line
  EXPECT_EQ(s.session_display(), (SessionDisplay{"", "Collegamento chiuso"}));
  auto g = s.lock();
  EXPECT_FALSE(g->attempt_active || g->connected || g->request_in_progress || g->last_result);
}

TEST(ScreenSession, FirstCloseWinsAndConsentTimesOutAfter150s) {
  ManualClock clock;
  auto s = new_screen_session(1, true, false, clock);
  EXPECT_EQ(screen_status_text(*s), "Desktop · in attesa di consenso locale");
  clock.advance(150s + 999ms);
  EXPECT_FALSE(screen_timed_out(*s));
  clock.advance(1ms);
  EXPECT_TRUE(screen_timed_out(*s));
  close_screen(*s, "Desktop terminato localmente");
  close_screen(*s, "Desktop scaduto o senza risposta");
  EXPECT_TRUE(s->closed());
  EXPECT_EQ(screen_status_text(*s), "Desktop terminato localmente");
}

TEST(SessionLoop, ScreenLineIdentity) {
  const std::string max = "340282366920938463463374607431768211455";
  struct Case {
    std::string rest;
    std::optional<u128> id;
    std::string payload;
  } cases[] = {
      {"5 END", 5, "END"},
      {"+5 ASK VIEW", 5, "ASK VIEW"},
      {max + " F 1 4", ~u128(0), "F 1 4"},
      {"5 ", 5, ""},
      {"340282366920938463463374607431768211456 END", std::nullopt, ""},  // over 128 bits
      {"5", std::nullopt, ""},                                            // no blank
      {" END", std::nullopt, ""},                                         // no identity
      {"-5 END", std::nullopt, ""},
      {"+ END", std::nullopt, ""},
      {"5x END", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_screen_line(c.rest);
    ASSERT_EQ(r.has_value(), c.id.has_value()) << c.rest;
    if (!r) continue;
    EXPECT_TRUE(r->id == *c.id) << c.rest;
    EXPECT_EQ(r->payload, c.payload) << c.rest;
  }
}

TEST(JudgeAnswer, Table) {
  const char* malformed = nullptr;
  struct Case {
    const char* pending;
    const char* answer;
    const char* result;  // nullptr: malformed
  } cases[] = {
      {"CHECK", "WIN 1", "READY Windows 1.0"},
      {"CHECK", "MAC 1", "READY macOS 1.0"},
      {"CHECK", " \tWIN \r\n 1 ", "READY Windows 1.0"},
      {"CHECK", "WIN 2", malformed},
      {"CHECK", "WIN +1", malformed},
      {"CHECK", "WIN 1 1", malformed},
      {"CHECK", "WIN", malformed},
      {"CHECK", "AC_ONLY", malformed},
      {"POWER", "AC_ONLY", "AC_ONLY · Rete elettrica, nessuna batteria"},
      {"POWER", "BATTERY 57", "BATTERY 57%"},
      {"POWER", "BATTERY 100", "BATTERY 100%"},
      {"POWER", "BATTERY 101", malformed},
      {"POWER", "BATTERY +5", "BATTERY 5%"},
      {"POWER", "BATTERY 007", "BATTERY 7%"},
      {"POWER", "BATTERY -5", malformed},
      {"POWER", "BATTERY +", malformed},
      {"POWER", "BATTERY", malformed},
      {"POWER", "BATTERY 5 5", malformed},
      {"POWER", "POWER 1000000", "POWER CPU 1000000 mW"},
      {"POWER", "POWER 0", "POWER CPU 0 mW"},
      {"POWER", "POWER 1000001", malformed},
      {"POWER", "POWER 18446744073709551616", malformed},
      {"POWER", "AC_ONLY 1", malformed},
      {"POWER", "WIN 1", malformed},
      {"PRINT", "PRINT_STARTED", "PRINT_STARTED"},
      {"PRINT", "ALREADY_RUNNING", "ALREADY_RUNNING"},
      {"PRINT", "print_started", malformed},
      {"POWER", "PRINT_STARTED", malformed},
      {"SUMMARY", "WINDOWS 19045 8 12 16000 8000 500000 250000 1440 4",
       "Windows 19045 · 8 CPU · 12% · RAM libera 8000/16000 MiB · disco libero 250000/500000 MiB · avvio "
       "1440 min "
       "· stampa attiva"},
      {"SUMMARY", "WINDOWS 19045 8 12 16000 8000 500000 250000 1440", malformed},     // nine numbers
      {"SUMMARY", "WINDOWS 19045 8 12 16000 16001 500000 250000 1440 4", malformed},  // RAM above total
      {"CHECK", "WINDOWS 19045 8 12 16000 8000 500000 250000 1440 4", malformed},
      {"SUMMARY", "SUMMARY 14.5 8 123 16384 20000 500000 1",
       "macOS 14.5 · 8 CPU · 12.3% · RAM 16384 MiB · disco libero 20000/500000 MiB · CUPS attivo"},
      {"SUMMARY", "SUMMARY 14.5 8 2000 16384 20000 500000 1", malformed},
      {"SUMMARY", "SUMMARY 14.5 +8 1000 0 0 0 0",
       "macOS 14.5 · 8 CPU · 100.0% · RAM 0 MiB · disco libero 0/0 MiB · CUPS n.d."},
      {"SUMMARY", "SUMMARY 15 1 5 1 1 2 2",
       "macOS 15 · 1 CPU · 0.5% · RAM 1 MiB · disco libero 1/2 MiB · CUPS su richiesta"},
      {"SUMMARY", "SUMMARY 14.5 0 5 1 1 2 1", malformed},                       // no processor
      {"SUMMARY", "SUMMARY 14.5 8 5 1 3 2 1", malformed},                       // more free than total
      {"SUMMARY", "SUMMARY 14.5 8 5 1 1 2 3", malformed},                       // CUPS state 3
      {"SUMMARY", "SUMMARY 14.5b 8 5 1 1 2 1", malformed},                      // version character
      {"SUMMARY", "SUMMARY 1234567890.1234567890.123 8 5 1 1 2 1", malformed},  // version of 25
      {"SUMMARY", "SUMMARY 1234567890.1234567890.12 8 5 1 1 2 1",
       "macOS 1234567890.1234567890.12 · 8 CPU · 0.5% · RAM 1 MiB · disco libero 1/2 MiB · CUPS attivo"},
      {"SUMMARY", "SUMMARY 14.5 8 5 1 1 2", malformed},  // seven words
      {"POWER", "SUMMARY 14.5 8 123 16384 20000 500000 1", malformed},
      {"CHECK", "DENIED", "DENIED"},
      {"POWER", "CANCELLED", "CANCELLED"},
      {"PRINT", "UNVERIFIED", "UNVERIFIED"},
      {"SUMMARY", "UNAVAILABLE", "UNAVAILABLE"},
      {"PRINT", "AUTH_FAILED", "AUTH_FAILED"},
      {"PRINT", "NOT_CONFIRMED", "NOT_CONFIRMED"},
      {"PRINT", "STATE_CHANGED", "STATE_CHANGED"},
      {"SUMMARY", " COMMAND_FAILED\t", "COMMAND_FAILED"},
      {"PRINT", "DENIED now", malformed},
      {"PRINT", "denied", malformed},
      {"PRINT", "", malformed},
  };
  for (const auto& c : cases) {
    auto r = judge_answer(c.pending, c.answer);
    if (!c.result)
      EXPECT_FALSE(r) << c.pending << " / " << c.answer << " gave " << r.value_or("");
    else
      EXPECT_EQ(r.value_or("<malformed>"), c.result) << c.pending << " / " << c.answer;
  }
}

class Controller : public ::testing::Test {
 protected:
  ManualClock clock;
  FakeDesk desk;
  PeerNode node{desk, clock};
};

TEST_F(Controller, RepliesWhileIdle) {
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {"CHECK", "OFFLINE"},
      {"POWER", "OFFLINE"},
      {"PRINT", "OFFLINE"},
      {"SUMMARY", "OFFLINE"},
      {"VIEW", "OFFLINE"},
      {"CONTROL", "OFFLINE"},
      {"RESULT", "IDLE"},
      {"END_SCREEN", "CLOSED"},
      {"SCREEN_STATUS", ""},
      {"JOIN KV3-00000000000000000000000000000001-00", "INVALID"},
      {"JOIN  \tKV3-anything", "INVALID"},
      {"JOIN KV1-127.0.0.1:80-00", "INVALID"},
      {"JOIN ", "INVALID"},
      {"JOIN", "INVALID"},
      {"join KV1-x", "INVALID"},
      {"check", "INVALID"},
      {"CHECK ", "INVALID"},
      {"", "INVALID"},
      {"hello", "INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(node.run_command(c.command), c.reply) << c.command;
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Pronto · crea o incolla un invito"}));
  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  EXPECT_EQ(node.status().session_display().status_line, "Sessione terminata");
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Sessione terminata");
  EXPECT_EQ(node.threads_running(), 0u);
}

TEST_F(Controller, RequestsWhileConnected) {
  pretend_connected(node.status());
  node.status().lock()->last_result = TimedText{"old", clock.now()};
  EXPECT_EQ(node.run_command("RESULT"), "old");
  EXPECT_EQ(node.run_command("SUMMARY"), "PENDING");
  EXPECT_FALSE(node.status().lock()->last_result);
  for (const char* busy : {"SUMMARY", "CHECK", "VIEW", "CONTROL", "INVITE", "DIRECT", "JOIN KV1-x", "x"})
    EXPECT_EQ(node.run_command(busy), "BUSY") << busy;
  EXPECT_EQ(node.run_command("RESULT"), "PENDING");
  EXPECT_EQ(node.status().session_display().status_line, "In attesa di consenso o risposta…");
  {
    auto g = node.status().lock();
    ASSERT_EQ(g->outbox.size(), 1u);
    EXPECT_EQ(g->outbox.front(), "Q SUMMARY");
    g->pending_request.reset();
    g->last_result = TimedText{"READY Windows 1.0", clock.now()};
  }
  clock.advance(59s);
  EXPECT_EQ(node.run_command("RESULT"), "READY Windows 1.0");
  clock.advance(1s);
  EXPECT_EQ(node.run_command("RESULT"), "CONNECTED");
}

TEST_F(Controller, UnansweredRequestTimesOutThroughAnyCommand) {
  pretend_connected(node.status());
  EXPECT_EQ(node.run_command("CHECK"), "PENDING");
  clock.advance(305s);
  EXPECT_EQ(node.run_command("RESULT"), "IDLE");
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Timeout · verifica l’esito sul dispositivo");
}

TEST_F(Controller, ScreenCommands) {
  pretend_connected(node.status());
  node.status().lock()->request_in_progress = true;  // the other computer's request being answered here
  EXPECT_EQ(node.run_command("VIEW"), "BUSY");
  node.status().lock()->request_in_progress = false;
  node.status().lock()->last_result = TimedText{"old", clock.now()};

  EXPECT_EQ(node.run_command("CONTROL"), "PENDING");
  std::shared_ptr<ScreenSession> screen;
  {
    auto g = node.status().lock();
    screen = g->screen;
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->sharing);
    EXPECT_TRUE(screen->control);
    ASSERT_EQ(g->outbox.size(), 1u);
    EXPECT_EQ(g->outbox.front(), "D " + u128_to_decimal(screen->id) + " ASK CONTROL");
    EXPECT_FALSE(g->last_result);
  }
  for (const char* busy : {"VIEW", "CONTROL", "CHECK", "POWER", "PRINT", "SUMMARY"})
    EXPECT_EQ(node.run_command(busy), "BUSY") << busy;
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Desktop · in attesa di consenso locale");
  EXPECT_EQ(node.run_command("END_SCREEN"), "CLOSED");
  EXPECT_TRUE(screen->closed());
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Desktop terminato localmente");
  EXPECT_EQ(node.run_command("END_SCREEN"), "CLOSED");
  EXPECT_EQ(node.run_command("SCREEN_STATUS"), "Desktop terminato localmente");  // first reason kept

  node.status().lock()->screen.reset();
  EXPECT_EQ(node.run_command("VIEW"), "PENDING");
  EXPECT_FALSE(node.status().lock()->screen->control);
  EXPECT_TRUE(node.status().lock()->outbox.back().ends_with(" ASK VIEW"));
}

TEST(ControllerAttempts, InviteTwiceIsBusyUntilStopAndTheRunnerChangesNothingLater) {
  FakeDesk desk;
  PeerNode node(desk, system_clock());  // a real clock: the direct wait sleeps on it
  node.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
  kvtest::RelayEndpointOverride no_relay(std::nullopt);  // INVITE is then served like DIRECT

  const std::string invite = node.run_command("INVITE");
  ASSERT_TRUE(invite.starts_with("KV1-127.0.0.1:")) << invite;
  auto parsed = parse_invite(invite);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->relay_room);
  EXPECT_EQ(node.status().session_display(),
            (SessionDisplay{invite, "Invito valido 3 minuti · condividilo solo con il tecnico"}));
  for (const char* busy : {"INVITE", "DIRECT", "JOIN KV1-x", "nonsense"})
    EXPECT_EQ(node.run_command(busy), "BUSY") << busy;

  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  // The runner notices within one poll of its listener and ends without touching the panel.
  ASSERT_TRUE(kvtest::wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Sessione terminata"}));
  EXPECT_FALSE(TcpStream::connect(parsed->addr, 1000ms)) << "the listener must be closed";

  const std::string again = node.run_command("DIRECT");
  EXPECT_TRUE(again.starts_with("KV1-")) << again;
  EXPECT_NE(again, invite);
  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
}

TEST(ControllerAttempts, NoRouteLeavesEverythingAsItWas) {
  FakeDesk desk;
  ManualClock clock;
  PeerNode node(desk, clock);
  node.set_listener_opener_for_tests(
      []() -> Result<DirectListener> { return fail(ErrorKind::network_unreachable); });
  EXPECT_EQ(node.run_command("DIRECT"), "NO_ROUTE");
  EXPECT_FALSE(node.status().session_attempt_active());
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Pronto · crea o incolla un invito"}));
  EXPECT_EQ(node.threads_running(), 0u);
}

TEST(ControllerAttempts, RelayInviteAndJoinWithBlanksThatReachNobody) {
  FakeDesk desk;
  ManualClock clock;
  PeerNode node(desk, clock);
  const std::uint16_t nobody = kvtest::closed_loopback_port();
  kvtest::RelayEndpointOverride relay(SocketAddrV4{{127, 0, 0, 1}, nobody});

  const std::string invite = node.run_command("INVITE");
  ASSERT_TRUE(invite.starts_with("KV2-")) << invite;
  ASSERT_TRUE(parse_invite(invite)->relay_room);
  ASSERT_TRUE(kvtest::wait_until([&] { return !node.status().session_attempt_active(); }));
  EXPECT_EQ(node.status().session_display(),
            (SessionDisplay{"", "Invito scaduto, errato o indirizzo non raggiungibile"}));

  const std::string direct = format_invite(new_direct_invite({127, 0, 0, 1}, nobody));
  EXPECT_EQ(node.run_command("JOIN  \t" + direct + " \r\n"), "CONNECTING");
  ASSERT_TRUE(kvtest::wait_until([&] { return !node.status().session_attempt_active(); }));
  EXPECT_EQ(node.status().session_display().status_line,
            "Invito scaduto, errato o indirizzo non raggiungibile");
}

TEST(ControllerAttempts, JoinShowsConnectingWhileTheHandshakeIsUnderWay) {
  FakeDesk desk;
  ManualClock clock;
  PeerNode node(desk, clock);
  auto listening = kvtest::ScriptedPeer::listen();
  EXPECT_EQ(node.run_command("JOIN " + listening.text()), "CONNECTING");
  auto accepted = listening.listener.accept_within(2000ms);  // and never answer the handshake
  ASSERT_TRUE(accepted);
  EXPECT_EQ(node.status().session_display(), (SessionDisplay{"", "Connessione in corso…"}));
  EXPECT_EQ(node.run_command("RESULT"), "IDLE");
  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  accepted->close();
  ASSERT_TRUE(kvtest::wait_until([&] { return node.threads_running() == 0; }));
  EXPECT_EQ(node.status().session_display().status_line, "Sessione terminata");
}

TEST(ControllerAttempts, PairedPhoneMakesEverythingButStopBusyUnderTheAppLock) {
  FakeDesk desk;
  ManualClock clock;
  std::mutex app_lock;
  std::atomic<bool> paired{true};
  PeerNode node(
      desk, clock, [&] { return paired.load(); }, &app_lock);
  for (const char* c :
       {"CHECK", "RESULT", "INVITE", "DIRECT", "END_SCREEN", "SCREEN_STATUS", "JOIN KV3-", "x", "STOP "})
    EXPECT_EQ(node.run_command(c), "BUSY") << c;
  EXPECT_EQ(node.run_command("STOP"), "CLOSED");
  paired = false;
  EXPECT_EQ(node.run_command("RESULT"), "IDLE");

  // The command waits for the AppState lock.
  std::atomic<bool> done{false};
  std::string reply;
  {
    std::unique_lock held(app_lock);
    std::thread t([&] {
      reply = node.run_command("RESULT");
      done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    held.unlock();
    t.join();
  }
  EXPECT_EQ(reply, "IDLE");
}

}  // namespace
}  // namespace kv
