// Remote desktop end to end in one process: two PeerNodes over a direct loopback invite with fake
// desks whose screen threads play the consent, the capture and the viewer; and a node against a
// scripted peer that sends every invalid payload, header, chunk and frame.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer.h"
#include "screen/screen_window.h"
#include "support/fake_desk.h"
#include "support/fake_screen.h"
#include "support/memory_journal.h"
#include "support/peer_harness.h"
#include "support/scripted_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using kvtest::FakeDesk;
using kvtest::ScriptedPeer;
using kvtest::wait_until;

constexpr MonitorInfo left_monitor{-1920, 0, 0, 1080, -1920, 0, 3840, 1080, 0x11};
constexpr MonitorInfo primary_monitor{0, 0, 1920, 1080, -1920, 0, 3840, 1080, 0x22};

void script(FakeDesk& desk, const std::function<void(FakeDesk&)>& fn) {
  std::scoped_lock l(desk.mu);
  fn(desk);
}

std::string screen_status(PeerNode& node) { return node.run_command("SCREEN_STATUS"); }
bool has_screen(PeerNode& node) { return static_cast<bool>(node.status().lock()->screen); }

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
    script(assisted_desk, [this](FakeDesk& d) {
      d.monitors = {primary_monitor, left_monitor};
      d.screen_thread = kvtest::sharing_thread(assisted_desk);
    });
    script(tech_desk, [this](FakeDesk& d) { d.screen_thread = viewer.body(); });
    const std::string invite = assisted.run_command("DIRECT");
    ASSERT_EQ(tech.run_command("JOIN " + invite), "CONNECTING");
    ASSERT_TRUE(kvtest::wait_connected(assisted));
    ASSERT_TRUE(kvtest::wait_connected(tech));
  }
  // Both sides have dropped the screen session and show these texts.
  void expect_ended(const std::string& tech_text, const std::string& assisted_text) {
    ASSERT_TRUE(wait_until([&] { return !has_screen(tech) && !has_screen(assisted); }));
    EXPECT_EQ(tech.status().session_display().status_line, tech_text);
    EXPECT_EQ(assisted.status().session_display().status_line, assisted_text);
    // The peer session itself goes on.
    EXPECT_EQ(kvtest::ask(tech, "CHECK"), "READY Windows 1.0");
  }

  kvtest::Viewer viewer;
  FakeDesk tech_desk, assisted_desk;
  PeerNode tech{tech_desk, system_clock()};
  PeerNode assisted{assisted_desk, system_clock()};
};

TEST_F(Desktop, ControlFramesAcknowledgementsInputAndCountsThenTheTechnicianEnds) {
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false, true}; });  // No to the left one, Yes
  EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");
  EXPECT_EQ(screen_status(tech), "Desktop · in attesa di consenso locale");

  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 3; }));
  {
    std::scoped_lock l(assisted_desk.mu);
    EXPECT_EQ(assisted_desk.questions,
              (std::vector<std::string>{monitor_question_text(true, 1, 2, left_monitor),
                                        monitor_question_text(true, 2, 2, primary_monitor)}));
  }
  EXPECT_TRUE(screen_status(assisted).starts_with("Stai condividendo · controllo · "))
      << screen_status(assisted);
  // Frames arrive whole, in increasing order, each acknowledged before the next is sent.
  const auto frames = viewer.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].bytes, kvtest::numbered_frame(frames[i].number));
    if (i > 0) {
      EXPECT_GT(frames[i].number, frames[i - 1].number);
    }
  }
  EXPECT_TRUE(screen_status(tech).starts_with("Desktop remoto · controllo · ")) << screen_status(tech);

  viewer.type("click 100 200");
  viewer.type("text a b");
  viewer.type("shortcut primary 68");  // not in the grammar: never sent
  viewer.type("key Enter");
  ASSERT_TRUE(wait_until([&] { return screen_status(tech).ends_with(" · 3 input"); })) << screen_status(tech);
  {
    std::scoped_lock l(assisted_desk.mu);
    ASSERT_EQ(assisted_desk.inputs.size(), 3u);
    EXPECT_EQ(assisted_desk.inputs[0], input_records(*parse_remote_input("click 100 200"), primary_monitor));
    EXPECT_EQ(assisted_desk.inputs[1], input_records(*parse_remote_input("text a b"), primary_monitor));
    EXPECT_EQ(assisted_desk.inputs[2], input_records(*parse_remote_input("key Enter"), primary_monitor));
  }
  EXPECT_TRUE(screen_status(assisted).ends_with(" · 3 input"));

  EXPECT_EQ(tech.run_command("END_SCREEN"), "CLOSED");
  expect_ended("Desktop terminato localmente", "Desktop chiuso dall’altro computer");
  std::scoped_lock l(tech_desk.mu);
  EXPECT_EQ(tech_desk.screen_sessions.size(), 1u);
}

TEST_F(Desktop, ViewOnlySendsNoInputAndTheAssistedSideEnds) {
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false, true}; });
  EXPECT_EQ(tech.run_command("VIEW"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 2; }));
  EXPECT_TRUE(screen_status(tech).starts_with("Desktop remoto · sola visione · "));
  viewer.type("click 1 1");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 4; }));
  EXPECT_TRUE([&] {
    std::scoped_lock l(assisted_desk.mu);
    return assisted_desk.inputs.empty();
  }());

  // The banner's button or F12 on the assisted side.
  auto sharing = assisted.status().lock()->screen;
  ASSERT_TRUE(sharing);
  close_screen(*sharing, screen_reason_ended);
  expect_ended("Desktop chiuso dall’altro computer", "Desktop terminato");
}

TEST_F(Desktop, RefusedOrWithoutAMonitor) {
  struct Case {
    std::deque<bool> answers;
    std::vector<MonitorInfo> monitors;
    std::string assisted_text;
  };
  const std::vector<Case> cases = {
      {{false, false}, {primary_monitor, left_monitor}, "Desktop terminato"},
      {{}, {primary_monitor, left_monitor}, "Desktop terminato"},  // Cancel
      {{}, {}, "Desktop non disponibile · schermo non disponibile"},
  };
  for (const auto& c : cases) {
    script(assisted_desk, [&](FakeDesk& d) {
      d.answers = c.answers;
      d.monitors = c.monitors;
    });
    EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");
    expect_ended("Desktop chiuso dall’altro computer", c.assisted_text);
  }
  std::scoped_lock l(tech_desk.mu);
  EXPECT_TRUE(tech_desk.screen_sessions.empty());  // no viewer was ever opened
}

TEST_F(Desktop, AnInputThatCannotBeInjectedEndsTheSharing) {
  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {false, true};
    d.accept_input = false;
  });
  EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 1; }));
  viewer.type("move 5 5");
  expect_ended("Desktop chiuso dall’altro computer",
               "Input non disponibile · verifica Accessibilità e monitor");
}

TEST_F(Desktop, StoppingThePeerSessionClosesBothSides) {
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false, true}; });
  EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 1; }));
  auto viewing = tech.status().lock()->screen;
  auto sharing = assisted.status().lock()->screen;
  EXPECT_EQ(tech.run_command("STOP"), "CLOSED");
  EXPECT_EQ(screen_status_text(*viewing), "Sessione terminata");
  ASSERT_TRUE(wait_until([&] { return sharing->closed(); }));
  EXPECT_EQ(screen_status_text(*sharing), "Collegamento chiuso");
}

// A node against a peer played by the test.
class DesktopAgainstScript : public ::testing::Test {
 protected:
  void SetUp() override {
    script(desk, [this](FakeDesk& d) {
      d.monitors = {primary_monitor};
      d.screen_thread = [share = kvtest::sharing_thread(desk, 40000),  // two chunks a frame
                         view = viewer.body()](std::shared_ptr<ScreenSession> s) {
        s->sharing ? share(std::move(s)) : view(std::move(s));
      };
    });
  }
  void expect_closed(ScriptedPeer& peer, const std::string& what) {
    EXPECT_TRUE(peer.closed_by_node()) << what;
    EXPECT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); })) << what;
    EXPECT_EQ(node.status().session_display().status_line, "Collegamento chiuso") << what;
  }
  // The node as the viewing side, "OK" sent: the screen identity.
  std::string open_view(ScriptedPeer& peer, const char* word = "CONTROL") {
    EXPECT_EQ(node.run_command(word), "PENDING");
    auto ask = peer.next_line();
    EXPECT_TRUE(ask && ask->starts_with("D ")) << ask.value_or("nothing");
    const std::string id = ask->substr(2, ask->find(' ', 2) - 2);
    EXPECT_TRUE(peer.send("D " + id + " OK"));
    return id;
  }
  // Sends a frame header and its chunks as given.
  static void send_frame(ScriptedPeer& peer, const std::string& id, std::uint64_t n, std::size_t announced,
                         const std::vector<std::vector<std::uint8_t>>& chunks) {
    ASSERT_TRUE(peer.send("D " + id + " F " + std::to_string(n) + " " + std::to_string(announced)));
    for (const auto& c : chunks) ASSERT_TRUE(peer.send_bytes(c));
  }
  static std::vector<std::vector<std::uint8_t>> chunks_of(const std::vector<std::uint8_t>& b) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t at = 0; at < b.size(); at += frame_chunk_size)
      out.emplace_back(b.begin() + at, b.begin() + std::min(b.size(), at + frame_chunk_size));
    return out;
  }

  kvtest::Viewer viewer;
  FakeDesk desk;
  PeerNode node{desk, system_clock()};
};

TEST(DesktopWithoutAScreen, ARequestEndsAtOnceAsUnavailable) {
  RefusingDesk desk;  // what a process without a user interface answers with
  PeerNode node{desk, system_clock()};
  auto peer = kvtest::join_scripted_peer(node);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->send("D 9 ASK VIEW"));
  EXPECT_EQ(peer->next_line(), "D 9 END");
  ASSERT_TRUE(wait_until([&] { return !has_screen(node); }));
  EXPECT_EQ(node.status().session_display().status_line, "Desktop non disponibile · schermo non disponibile");
}

TEST_F(DesktopAgainstScript, InvalidFramesAndPayloadsToTheViewerEndThePeerSession) {
  const auto good = kvtest::numbered_frame(1, 40000);
  auto no_end = good;
  no_end.back() = 0;
  struct Case {
    const char* what;
    const char* mode;
    std::function<void(ScriptedPeer&, const std::string&)> send;
  };
  const std::vector<Case> cases = {
      {"a second OK", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) { ASSERT_TRUE(p.send("D " + id + " OK")); }},
      {"a header of 3 bytes", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) {
         send_frame(p, id, 1, 3, {{0xFF, 0xD8, 0xD9}});
       }},
      {"a header of 900,001 bytes", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) { send_frame(p, id, 1, 900001, {}); }},
      {"a chunk of 31,999 where 32,000 were due", "CONTROL",
       [&](ScriptedPeer& p, const std::string& id) {
         send_frame(p, id, 1, good.size(), {std::vector<std::uint8_t>(good.begin(), good.begin() + 31999)});
       }},
      {"not ending in FF D9", "CONTROL",
       [&](ScriptedPeer& p, const std::string& id) {
         send_frame(p, id, 1, no_end.size(), chunks_of(no_end));
       }},
      {"a frame number not above the last", "CONTROL",
       [&](ScriptedPeer& p, const std::string& id) {
         send_frame(p, id, 2, good.size(), chunks_of(good));
         ASSERT_EQ(p.next_line(), "D " + id + " A 2");  // shown, so nothing is waiting
         send_frame(p, id, 2, good.size(), chunks_of(good));
       }},
      {"a frame while the last one waits to be shown", "CONTROL",
       [&](ScriptedPeer& p, const std::string& id) {
         viewer.hold(true);
         send_frame(p, id, 2, good.size(), chunks_of(good));
         send_frame(p, id, 3, good.size(), chunks_of(good));
       }},
      {"an acknowledgement to the viewer", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) { ASSERT_TRUE(p.send("D " + id + " A 1")); }},
      {"an input count to a view-only viewer", "VIEW",
       [](ScriptedPeer& p, const std::string& id) { ASSERT_TRUE(p.send("D " + id + " E 1")); }},
      {"an input count that is no number", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) { ASSERT_TRUE(p.send("D " + id + " E -1")); }},
      {"an unknown payload", "CONTROL",
       [](ScriptedPeer& p, const std::string& id) { ASSERT_TRUE(p.send("D " + id + " Z")); }},
  };
  for (const auto& c : cases) {
    auto peer = kvtest::join_scripted_peer(node);
    ASSERT_TRUE(peer) << c.what;
    const std::string id = open_view(*peer, c.mode);
    c.send(*peer, id);
    expect_closed(*peer, c.what);
    viewer.hold(false);
  }
}

TEST_F(DesktopAgainstScript, TheViewerAcknowledgesFramesAndSendsInputForThem) {
  auto peer = kvtest::join_scripted_peer(node);
  ASSERT_TRUE(peer);
  const std::string id = open_view(*peer);
  const auto frame = kvtest::numbered_frame(7, frame_size_max - 12);  // the largest frame there is
  send_frame(*peer, id, 7, frame.size(), chunks_of(frame));
  EXPECT_EQ(peer->next_line(), "D " + id + " A 7");
  viewer.type("click 9 9");
  EXPECT_EQ(peer->next_line(), "D " + id + " I 7 click 9 9");
  ASSERT_TRUE(peer->send("D " + id + " E 1"));
  ASSERT_TRUE(wait_until([&] {
    return screen_status(node) == "Desktop remoto · controllo · 7 immagini · 1 input";
  })) << screen_status(node);
  ASSERT_EQ(viewer.frames().size(), 1u);
  EXPECT_EQ(viewer.frames()[0].bytes, frame);
  ASSERT_TRUE(peer->send("D " + id + " END"));
  EXPECT_EQ(peer->next_line(), "D " + id + " END");
  ASSERT_TRUE(wait_until([&] { return !has_screen(node); }));
  EXPECT_EQ(node.status().session_display().status_line, "Desktop chiuso dall’altro computer");
}

// Input typed while the next frame is still arriving leaves between its chunks, before the frame is
// complete: it does not wait for the picture (at a few megabits a frame takes a second).
TEST_F(DesktopAgainstScript, InputLeavesWhileAFrameIsStillArriving) {
  auto peer = kvtest::join_scripted_peer(node);
  ASSERT_TRUE(peer);
  const std::string id = open_view(*peer);
  const auto first = kvtest::numbered_frame(7, 40000);
  send_frame(*peer, id, 7, first.size(), chunks_of(first));
  EXPECT_EQ(peer->next_line(), "D " + id + " A 7");
  const auto second = kvtest::numbered_frame(8, 2 * frame_chunk_size + 1000);
  const auto parts = chunks_of(second);
  ASSERT_EQ(parts.size(), 3u);
  send_frame(*peer, id, 8, second.size(), {parts[0]});  // the rest held back
  viewer.type("click 9 9");
  ASSERT_TRUE(wait_until([&] { return viewer.commands_queued() == 1; }));
  ASSERT_TRUE(peer->send_bytes(parts[1]));
  EXPECT_EQ(peer->next_line(), "D " + id + " I 7 click 9 9");
  ASSERT_TRUE(peer->send_bytes(parts[2]));
  EXPECT_EQ(peer->next_line(), "D " + id + " A 8");
  ASSERT_TRUE(wait_until([&] { return viewer.frames().size() == 2; }));
  EXPECT_EQ(viewer.frames()[1].bytes, second);
}

// The node as the sharing side: the desk's screen thread consents and posts frames.
class SharingAgainstScript : public DesktopAgainstScript {
 protected:
  // "D 5 ASK CONTROL", Yes, "OK", then the first frame read and acknowledged.
  // With `send_buffer`, the node listens on a direct invite with that fixed send buffer, and the
  // peer joins it.
  std::optional<ScriptedPeer> share(int send_buffer = 0) {
    script(desk, [](FakeDesk& d) { d.answers = {true}; });
    std::optional<ScriptedPeer> peer;
    if (send_buffer > 0) {
      node.set_listener_opener_for_tests(kvtest::loopback_listener_opener(send_buffer));
      peer = ScriptedPeer::join(node.run_command("DIRECT"));
      if (!peer || !kvtest::wait_connected(node)) return std::nullopt;
    } else {
      peer = kvtest::join_scripted_peer(node);
    }
    if (!peer || !peer->send("D 5 ASK CONTROL")) return std::nullopt;
    EXPECT_EQ(peer->next_line(), "D 5 OK");
    auto header = peer->next_line();
    EXPECT_TRUE(header && header->starts_with("D 5 F ")) << header.value_or("nothing");
    if (!header) return std::nullopt;
    auto body = read_frame_body(header->substr(6), link_for(*peer), system_clock());
    EXPECT_TRUE(body);
    if (!body) return std::nullopt;
    first_frame = body->number;
    return peer;
  }
  MessageLink& link_for(ScriptedPeer& peer) {
    link.emplace(peer.channel());
    return *link;
  }
  // The next line that is not a frame; frames on the way are read and dropped.
  std::optional<std::string> next_non_frame_line(ScriptedPeer& peer) {
    for (;;) {
      auto line = peer.next_line();
      if (!line || !line->starts_with("D 5 F ")) return line;
      if (!read_frame_body(line->substr(6), link_for(peer), system_clock())) return std::nullopt;
    }
  }
  std::optional<SecureChannelLink> link;
  std::uint64_t first_frame = 0;
};

TEST_F(SharingAgainstScript, InputForTheAcknowledgedFrameIsInjectedAndCounted) {
  auto peer = share();
  ASSERT_TRUE(peer);
  const std::string n = std::to_string(first_frame);
  ASSERT_TRUE(peer->send("D 5 A " + n));
  ASSERT_TRUE(peer->send("D 5 I 0 click 1 1"));                 // frame 0: ignored
  ASSERT_TRUE(peer->send("D 5 I " + n + "0 click 1 1"));        // another frame: ignored
  ASSERT_TRUE(peer->send("D 5 I " + n + " shortcut shift 9"));  // injected
  EXPECT_EQ(next_non_frame_line(*peer), "D 5 E 1");
  std::scoped_lock l(desk.mu);
  ASSERT_EQ(desk.inputs.size(), 1u);
  EXPECT_EQ(desk.inputs[0], input_records(ShortcutEvent{false, true, 9}, primary_monitor));
}

// A frame that fills the socket (the viewer does not read it yet, as on a slow line where it takes
// seconds) does not hold back the input arriving meanwhile: the click is injected while the frame
// is still being written, and the frame then arrives whole, followed by the count.
TEST_F(SharingAgainstScript, InputIsInjectedWhileAFrameStillFillsTheLink) {
  constexpr std::size_t padding = 880000;  // far more than the sockets hold
  // The first frame is small, so that the click for it is young when it arrives however long the
  // big frame takes; the frames posted once it was read are big.
  auto big = std::make_shared<std::atomic<bool>>(false);
  script(desk, [this, big](FakeDesk& d) {
    d.screen_thread = kvtest::sharing_thread(desk, 0, [big](std::size_t) { return *big ? padding : 100; });
  });
  auto peer = share(32768);
  ASSERT_TRUE(peer);
  *big = true;
  std::this_thread::sleep_for(100ms);  // a big frame waits
  const std::string n = std::to_string(first_frame);
  ASSERT_TRUE(peer->send("D 5 A " + n));  // the big frame starts to leave at once
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(peer->send("D 5 I " + n + " click 3 3"));
  EXPECT_TRUE(wait_until(
      [&] {
        std::scoped_lock l(desk.mu);
        return desk.inputs.size() == 1;
      },
      1s))
      << "the click waited for the frame";
  auto header = peer->next_line();
  ASSERT_TRUE(header && header->starts_with("D 5 F ")) << header.value_or("nothing");
  auto body = read_frame_body(header->substr(6), link_for(*peer), system_clock());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->bytes.size(), padding + 12);
  EXPECT_EQ(next_non_frame_line(*peer), "D 5 E 1");
}

TEST_F(SharingAgainstScript, InvalidPayloadsToTheSharingSideEndThePeerSession) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // {n}: the first frame's number
  };
  const std::vector<Case> cases = {
      {"an acknowledgement of a frame not sent", {"D 5 A 99"}},
      {"the same acknowledgement twice", {"D 5 A {n}", "D 5 A {n}"}},
      {"input that does not parse", {"D 5 A {n}", "D 5 I {n} shortcut primary 68"}},
      {"a frame to the sharing side", {"D 5 F 1 4"}},
      {"OK to the sharing side", {"D 5 OK"}},
      {"an input count to the sharing side", {"D 5 E 1"}},
  };
  for (const auto& c : cases) {
    auto peer = share();
    ASSERT_TRUE(peer) << c.what;
    for (std::string line : c.lines) {
      if (auto at = line.find("{n}"); at != std::string::npos)
        line.replace(at, 3, std::to_string(first_frame));
      ASSERT_TRUE(peer->send(line));
    }
    EXPECT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); })) << c.what;
    EXPECT_EQ(node.status().session_display().status_line, "Collegamento chiuso") << c.what;
  }
}

// The sharing side sizing its frames to a link that the test makes slow and fast again: the viewer
// holds each acknowledgement as long as the frame’s bytes would take at 50 kB/s while the link is
// slow. The frames step down, then back up to the top, and clicks are injected in every phase.
TEST(DesktopOnASlowLink, FramesStepDownAndBackUpWhileClicksLand) {
  kvtest::Viewer viewer;
  FakeDesk tech_desk, assisted_desk;
  kvtest::MemoryJournal assisted_journal;
  PeerNode tech{tech_desk, system_clock()};
  PeerNode assisted{assisted_desk, system_clock(), {}, nullptr, assisted_journal};
  assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
  // Frames of each rung as large as a busy desktop's, in quarters.
  const auto padding_of_rung = [](std::size_t rung) {
    return static_cast<std::size_t>(60000 * rung_weight[rung]);
  };
  script(assisted_desk, [&](FakeDesk& d) {
    d.monitors = {primary_monitor};
    d.answers = {true};
    d.screen_thread = kvtest::sharing_thread(assisted_desk, 0, padding_of_rung);
  });
  script(tech_desk, [&](FakeDesk& d) { d.screen_thread = viewer.body(); });
  ASSERT_EQ(tech.run_command("JOIN " + assisted.run_command("DIRECT")), "CONNECTING");
  ASSERT_TRUE(kvtest::wait_connected(tech));
  ASSERT_EQ(tech.run_command("CONTROL"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 1; }));
  auto sharing = assisted.status().lock()->screen;
  ASSERT_TRUE(sharing);

  const auto injected = [&] {
    std::scoped_lock l(assisted_desk.mu);
    return assisted_desk.inputs.size();
  };
  // Clicks every 50 ms until `done` holds and a click of this phase was injected.
  const auto clicking_until = [&](const std::function<bool()>& done) {
    const std::size_t before = injected();
    return wait_until(
        [&] {
          viewer.type("click 100 200");
          std::this_thread::sleep_for(50ms);
          return done() && injected() > before;
        },
        10s);
  };
  EXPECT_TRUE(clicking_until([&] { return capture_rung(*sharing) == rung_top; })) << "fast: the top";
  viewer.delay_acknowledgements([](std::size_t bytes) { return std::chrono::milliseconds(bytes / 50); });
  EXPECT_TRUE(clicking_until([&] { return capture_rung(*sharing) >= 3; })) << "slow: down";
  viewer.delay_acknowledgements({});
  EXPECT_TRUE(clicking_until([&] { return capture_rung(*sharing) == rung_top; })) << "fast again: the top";
  const std::size_t lowest = lowest_rung(*sharing).value_or(rung_top);
  EXPECT_GE(lowest, 3u);

  EXPECT_EQ(tech.run_command("END_SCREEN"), "CLOSED");
  ASSERT_TRUE(wait_until([&] { return !has_screen(assisted); }));
  const auto lines = assisted_journal.lines();
  const auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Desktop chiuso dall’altro computer · ") != std::string::npos;
  });
  ASSERT_NE(end, lines.end());
  const auto size = *capture_size(1920, 1080, lowest);
  EXPECT_TRUE(end->ends_with(" · qualità ridotta per la linea lenta: fino a " + std::to_string(size.width) +
                             " × " + std::to_string(size.height) + ", qualità " +
                             std::to_string(frame_rungs[lowest].quality)))
      << *end;
}

}  // namespace
}  // namespace kv
