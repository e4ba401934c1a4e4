// What the two computers write in their journals during a session: every request kind answered
// yes, no, unavailable, busy or left to expire, the remote desktop in each mode, and what a hostile
// peer sends. The lines are read back from the journal files themselves, so the time, the escaping
// and the file keeping are those of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/journal_budget.h"
#include "base/journal_file.h"
#include "diagnostics/diagnostics.h"
#include "peer/peer.h"
#include "peer/session_journal.h"
#include "screen/screen.h"
#include "screen/screen_window.h"
#include "support/fake_desk.h"
#include "support/fake_screen.h"
#include "support/memory_journal.h"
#include "support/peer_harness.h"
#include "support/scripted_peer.h"

namespace kv {
namespace {

using kvtest::ask;
using kvtest::FakeDesk;
using kvtest::wait_until;
namespace fs = std::filesystem;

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

constexpr MonitorInfo only_monitor{0, 0, 1920, 1080, 0, 0, 1920, 1080, 0x22};

// A journal folder of the test's own; its lines without their time, which is checked on the way.
class JournalFolder {
 public:
  explicit JournalFolder(const std::string& who)
      : dir_(fs::temp_directory_path() /
             ("kv-session-journal-" + std::to_string(std::random_device{}()) + "-" + who)),
        journal_((dir_ / "Kestrovaline").string()) {}
  ~JournalFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  FileJournal& journal() { return journal_; }
  std::string raw() {
    std::ifstream in(journal_.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> texts() {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d · )");
    std::vector<std::string> out;
    std::string all = raw();
    EXPECT_TRUE(all.empty() || all.starts_with(journal_file_header));
    if (all.starts_with(journal_file_header)) all.erase(0, journal_file_header.size());
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(l, m, stamp)) << l;
      out.push_back(m.empty() ? l : m.suffix().str());
    }
    return out;
  }

 private:
  fs::path dir_;
  FileJournal journal_;
};

// Ports, frame counts, durations and session references vary from run to run; the rest of each
// line must be exact.
std::vector<std::string> normalised(std::vector<std::string> lines) {
  static const std::regex port(R"(127\.0\.0\.1:\d+)"), frames(R"(\d+ immagini)"), lasted(R"(durata \d+ s)"),
      reference(R"(riferimento [0-9a-f]{4}-[0-9a-f]{4}$)");
  for (auto& l : lines) {
    l = std::regex_replace(std::regex_replace(l, port, "127.0.0.1:P"), frames, "N immagini");
    l = std::regex_replace(std::regex_replace(l, lasted, "durata N s"), reference, "riferimento R");
  }
  return lines;
}

// The reference in a journal's "Sessione aperta" lines, in order.
std::vector<std::string> references(const std::vector<std::string>& lines) {
  static const std::regex reference(R"(Sessione aperta .* riferimento ([0-9a-f]{4}-[0-9a-f]{4})$)");
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (std::smatch m; std::regex_search(l, m, reference)) out.push_back(m[1]);
  return out;
}

class SessionJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
    script(assisted_desk, [this](FakeDesk& d) {
      d.sample = fixed_sample();
      d.monitors = {only_monitor};
      d.screen_thread = kvtest::sharing_thread(assisted_desk);
    });
    script(tech_desk, [this](FakeDesk& d) { d.screen_thread = viewer.body(); });
  }
  void TearDown() override { gate.release(); }
  std::string connect() {
    const std::string invite = assisted.run_command("DIRECT");
    EXPECT_EQ(tech.run_command("JOIN " + invite), "CONNECTING");
    EXPECT_TRUE(kvtest::wait_connected(assisted));
    EXPECT_TRUE(kvtest::wait_connected(tech));
    return invite;
  }
  bool screen_gone() { return !tech.status().lock()->screen && !assisted.status().lock()->screen; }

  kvtest::ConsentGate gate;
  kvtest::Viewer viewer;
  JournalFolder tech_folder{"tech"}, assisted_folder{"assisted"};
  FakeDesk tech_desk, assisted_desk;
  PeerNode tech{tech_desk, system_clock(), {}, nullptr, tech_folder.journal()};
  PeerNode assisted{assisted_desk, system_clock(), {}, nullptr, assisted_folder.journal()};
};

TEST_F(SessionJournal, BothComputersKeepWhatWasAskedAnsweredAndSent) {
  const std::string invite = connect();
  EXPECT_EQ(ask(tech, "CHECK"), "READY Windows 1.0");
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  const std::string summary_shown = ask(tech, "SUMMARY");
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false}; });
  EXPECT_EQ(ask(tech, "SUMMARY"), "DENIED");
  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.power = PowerStatus{0, 1, 57};
  });
  EXPECT_EQ(ask(tech, "POWER"), "BATTERY 57%");
  script(assisted_desk, [](FakeDesk& d) { d.power = std::nullopt; });
  EXPECT_EQ(ask(tech, "POWER"), "UNAVAILABLE");
  script(assisted_desk, [](FakeDesk& d) {
    d.answers = {true};
    d.spooler_states = {4};
  });
  EXPECT_EQ(ask(tech, "PRINT"), "ALREADY_RUNNING");

  // The desktop with control, ended by the technician; then view only, refused by the person.
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 2; }));
  viewer.type("click 100 200");
  ASSERT_TRUE(wait_until([&] { return tech.run_command("SCREEN_STATUS").ends_with(" · 1 input"); }));
  EXPECT_EQ(tech.run_command("END_SCREEN"), "CLOSED");
  ASSERT_TRUE(wait_until([&] { return screen_gone(); }));
  script(assisted_desk, [](FakeDesk& d) { d.answers = {false}; });
  EXPECT_EQ(tech.run_command("VIEW"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return screen_gone(); }));

  // A request while the person looks at the desktop question is answered busy.
  gate.install(assisted_desk);
  EXPECT_EQ(tech.run_command("VIEW"), "PENDING");
  ASSERT_TRUE(gate.wait_asked());
  {
    // The technician's controller refuses a request now, so the other side's busy answer is
    // played by sending the line the way a second technician program would.
    auto g = tech.status().lock();
    g->outbox.push_back("Q POWER");
    g->pending_request = TimedText{"POWER", g.now()};
  }
  ASSERT_TRUE(wait_until([&] { return !tech.status().lock()->pending_request; }));
  EXPECT_EQ(tech.run_command("RESULT"), "DENIED");
  EXPECT_EQ(tech.run_command("END_SCREEN"), "CLOSED");
  // The end line reaches the sharing side while its question is still open.
  ASSERT_TRUE(wait_until([&] { return !assisted.status().lock()->screen; }));
  gate.release();
  ASSERT_TRUE(wait_until([&] { return screen_gone(); }));

  // A question left open until the technician ends the session: the answer never leaves.
  kvtest::ConsentGate second;
  second.install(assisted_desk);
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(tech.run_command("SUMMARY"), "PENDING");
  ASSERT_TRUE(second.wait_asked());
  EXPECT_EQ(tech.run_command("STOP"), "CLOSED");
  ASSERT_TRUE(wait_until([&] { return !assisted.status().session_attempt_active(); }));
  second.release();
  ASSERT_TRUE(wait_until([&] { return assisted.threads_running() == 0; }));

  const std::string summary_reply = windows_reply_line(fixed_sample());
  const std::string sent = std::to_string(summary_reply.size());
  // What the summary holds, by name: never its values.
  const std::string parts =
      "versione di Windows, processori, carico, memoria, disco, tempo dall’avvio, stampa";
  // One reference for the session, the same on both computers.
  EXPECT_EQ(references(tech_folder.texts()).size(), 1u);
  EXPECT_EQ(references(tech_folder.texts()), references(assisted_folder.texts()));
  EXPECT_EQ(
      normalised(tech_folder.texts()),
      (std::vector<std::string>{
          "sessione 1 · Collegamento a un invito ricevuto · diretto verso 127.0.0.1:P",
          "sessione 1 · Sessione aperta · diretta con 127.0.0.1:P · riferimento R",
          "sessione 1 · Richiesta inviata · verifica del collegamento",
          "sessione 1 · Risposta ricevuta · verifica del collegamento: sì · tipo di computer e versione del "
          "protocollo · 5 byte",
          "sessione 1 · Richiesta inviata · riepilogo del sistema",
          "sessione 1 · Risposta ricevuta · riepilogo del sistema: sì · " + parts + " · " + sent + " byte",
          "sessione 1 · Richiesta inviata · riepilogo del sistema",
          "sessione 1 · Risposta ricevuta · riepilogo del sistema: no",
          "sessione 1 · Richiesta inviata · stato di alimentazione",
          "sessione 1 · Risposta ricevuta · stato di alimentazione: sì · livello della batteria · 10 byte",
          "sessione 1 · Richiesta inviata · stato di alimentazione",
          "sessione 1 · Risposta ricevuta · stato di alimentazione: non disponibile",
          "sessione 1 · Richiesta inviata · avvio dello spooler di stampa",
          "sessione 1 · Risposta ricevuta · avvio dello spooler di stampa: sì · spooler già attivo · 15 byte",
          "sessione 1 · Richiesta inviata · controllare il desktop",
          "sessione 1 · Desktop remoto aperto · controllo",
          "sessione 1 · Desktop chiuso da te · N immagini ricevute · inviati 1 clic, 0 tasti, 0 caratteri "
          "scritti",
          "sessione 1 · Richiesta inviata · vedere il desktop",
          "sessione 1 · Risposta ricevuta · vedere il desktop: no",
          "sessione 1 · Richiesta inviata · vedere il desktop",
          "sessione 1 · Risposta ricevuta · stato di alimentazione: no",
          "sessione 1 · Risposta ricevuta · vedere il desktop: annullata",
          "sessione 1 · Richiesta inviata · riepilogo del sistema",
          "sessione 1 · Nessuna risposta · riepilogo del sistema: scaduta",
          "sessione 1 · Fine della sessione · chiusa da te · durata N s",
      }));
  EXPECT_EQ(
      normalised(assisted_folder.texts()),
      (std::vector<std::string>{
          "sessione 1 · Invito creato · diretto · valido 3 minuti",
          "sessione 1 · Sessione aperta · diretta con 127.0.0.1:P · riferimento R",
          "sessione 1 · Richiesta ricevuta · verifica del collegamento",
          "sessione 1 · Risposta inviata · verifica del collegamento: sì · tipo di computer e versione del "
          "protocollo · 5 byte",
          "sessione 1 · Richiesta ricevuta · riepilogo del sistema",
          "sessione 1 · Risposta inviata · riepilogo del sistema: sì · " + parts + " · " + sent + " byte",
          "sessione 1 · Richiesta ricevuta · riepilogo del sistema",
          "sessione 1 · Risposta inviata · riepilogo del sistema: no",
          "sessione 1 · Richiesta ricevuta · stato di alimentazione",
          "sessione 1 · Risposta inviata · stato di alimentazione: sì · livello della batteria · 10 byte",
          "sessione 1 · Richiesta ricevuta · stato di alimentazione",
          "sessione 1 · Risposta inviata · stato di alimentazione: non disponibile",
          "sessione 1 · Richiesta ricevuta · avvio dello spooler di stampa",
          "sessione 1 · Risposta inviata · avvio dello spooler di stampa: sì · spooler già attivo · 15 byte",
          "sessione 1 · Richiesta ricevuta · controllare il desktop",
          "sessione 1 · Desktop condiviso · controllo · monitor 1920 × 1080 · origine (0, 0)",
          "sessione 1 · Desktop chiuso dall’altro computer · N immagini inviate · ricevuti 1 clic, 0 tasti, "
          "0 caratteri scritti",
          "sessione 1 · Richiesta ricevuta · vedere il desktop",
          "sessione 1 · Risposta inviata · vedere il desktop: no",
          "sessione 1 · Richiesta ricevuta · vedere il desktop",
          "sessione 1 · Richiesta rifiutata · stato di alimentazione: occupato, già in corso un’altra richiesta",
          "sessione 1 · Risposta inviata · vedere il desktop: annullata",
          "sessione 1 · Richiesta ricevuta · riepilogo del sistema",
          "sessione 1 · Fine della sessione · chiusa dall’altro computer · durata N s",
          "sessione 1 · Risposta non inviata · riepilogo del sistema: scaduta (la sessione è finita)",
      }));
  // Neither keeps the invite, its key or what the summary said.
  const std::string key = invite.substr(invite.rfind('-') + 1);
  for (JournalFolder* f : {&tech_folder, &assisted_folder}) {
    const std::string raw = f->raw();
    EXPECT_EQ(raw.find(invite), std::string::npos);
    EXPECT_EQ(raw.find(key), std::string::npos);
    EXPECT_EQ(raw.find(summary_reply), std::string::npos);
    EXPECT_EQ(raw.find("19045"), std::string::npos);
    EXPECT_EQ(raw.find(summary_shown), std::string::npos);
  }
}

// The program ends (its panel closed) with a remote desktop open: before the process goes, its
// journal ends the desktop and the session, and the other computer, which sees the channel
// closed, writes that the other computer ended them.
TEST_F(SessionJournal, TheProgramsEndWritesTheEndOnBothSides) {
  connect();
  script(assisted_desk, [](FakeDesk& d) { d.answers = {true}; });
  EXPECT_EQ(tech.run_command("VIEW"), "PENDING");
  ASSERT_TRUE(wait_until([&] { return viewer.frame_count() >= 2; }));
  // It returns once the runner has closed the channel, well before its wait runs out; the
  // threads then only return (on a loaded machine a moment later).
  const auto asked = std::chrono::steady_clock::now();
  tech.end_before_exit(Millis{1500});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500))
      << "the runner closed the channel before the exit";
  EXPECT_TRUE(wait_until([&] { return tech.threads_running() == 0; })) << "its threads end";
  ASSERT_TRUE(wait_until([&] { return !assisted.status().session_attempt_active(); }));
  const auto tail = [](std::vector<std::string> v) {
    return std::vector<std::string>(v.end() - 2, v.end());
  };
  EXPECT_EQ(tail(normalised(tech_folder.texts())),
            (std::vector<std::string>{"sessione 1 · Desktop chiuso con la fine della sessione · N immagini ricevute",
                                      "sessione 1 · Fine della sessione · chiusa da te all’uscita dal programma · durata N s"}));
  EXPECT_EQ(tail(normalised(assisted_folder.texts())),
            (std::vector<std::string>{
                "sessione 1 · Desktop chiuso con la fine della sessione · N immagini inviate",
                "sessione 1 · Fine della sessione · chiusa dall’altro computer · durata N s"}));
}

// What the other computer sends is escaped and bounded before it reaches a line.
TEST(SessionJournalAgainstScript, HostileLinesBecomeOneEscapedBoundedLine) {
  FakeDesk desk;
  kvtest::MemoryJournal journal;
  PeerNode node{desk, system_clock(), {}, nullptr, journal};
  for (const std::string& line :
       {std::string("Q SUMMARY\n2026-12-31 23:59:58 +01:00 · sessione 1 · Fine della sessione"),
        std::string("X \x1b[2J\r") + std::string(5000, 'y')}) {
    auto peer = kvtest::join_scripted_peer(node);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->channel().send_text(line.substr(0, 1900)));
    ASSERT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }));
  }
  const auto lines = journal.lines();
  std::vector<std::string> hostile;
  for (const auto& l : lines) {
    EXPECT_LE(l.size(), journal_line_max);
    EXPECT_EQ(l.find_first_of("\r\n\x1b"), std::string::npos) << l;
    if (l.find("«") != std::string::npos) hostile.push_back(l);
    // Each session ends saying who ended it and why.
    if (l.find("«") == std::string::npos && l.find("Fine della sessione") != std::string::npos) {
      EXPECT_NE(
          l.find(" · Fine della sessione · chiusa per una riga non valida dall’altro computer · durata "),
          std::string::npos)
          << l;
    }
  }
  ASSERT_EQ(hostile.size(), 2u);
  EXPECT_EQ(
      hostile[0],
      "sessione 1 · Richiesta non valida «SUMMARY\\x0a2026-12-31 23:59:58 +01:00 · sessione 1 · Fine della "
      "sessione»");
  EXPECT_TRUE(hostile[1].starts_with("sessione 2 · Riga non valida dall’altro computer «X \\x1b[2J\\x0dyyy"))
      << hostile[1];
  EXPECT_TRUE(hostile[1].ends_with(" byte)»")) << hostile[1];
}

// The other computer floods a session with 30,000 desktop requests while a question is open, two
// kinds in turn and then one: every line earlier sessions wrote is still in the files, the
// session's own first lines too, and its end says so.
TEST(SessionJournalFlood, EarlierLinesOutliveAFloodedSession) {
  JournalFolder folder{"flood"};
  FileJournal& journal = folder.journal();
  std::vector<std::string> earlier;
  for (int i = 0; i < 300; ++i) {
    const char* what[] = {"Sessione aperta", "Richiesta ricevuta · riepilogo del sistema", "Fine della sessione"};
    earlier.push_back("sessione " + std::to_string(i / 3 + 1) + " · " + what[i % 3] + " " + std::to_string(i));
    journal.record(earlier.back());
  }
  FakeDesk desk;
  kvtest::ConsentGate gate;
  gate.install(desk);
  PeerNode node{desk, system_clock(), {}, nullptr, journal};
  close_cut_off_sessions(journal, node.status());  // as at the start: numbers go on
  node.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
  auto peer = kvtest::ScriptedPeer::join(node.run_command("DIRECT"));
  ASSERT_TRUE(peer);
  ASSERT_TRUE(kvtest::wait_connected(node));
  ASSERT_TRUE(peer->send("Q SUMMARY"));
  ASSERT_TRUE(gate.wait_asked());
  constexpr int flood = 30000, batch = 500;
  int refused = 0;
  for (int sent = 0; sent < flood;) {
    for (int k = 0; k < batch; ++k, ++sent) {
      const bool control = sent < flood / 2 && sent % 2 == 1;
      ASSERT_TRUE(peer->send("D " + std::to_string(sent + 1) + (control ? " ASK CONTROL" : " ASK VIEW")));
    }
    // Each refusal is answered with the desktop's end line; reading them keeps the link flowing.
    while (refused < sent) {
      const auto l = peer->next_line();
      ASSERT_TRUE(l) << refused;
      refused += l->ends_with(" END");
    }
  }
  peer.reset();  // the other computer goes
  ASSERT_TRUE(wait_until([&] { return !node.status().session_attempt_active(); }, std::chrono::seconds(10)));
  gate.release();
  ASSERT_TRUE(wait_until([&] { return node.threads_running() == 0; }));

  std::vector<std::string> kept;
  const auto read_file = [&](std::string_view name) {
    std::ifstream in(fs::path(journal.path()).parent_path() / std::string(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::istringstream all(read_file(journal_old_file_name) + read_file(journal_file_name));
  for (std::string l; std::getline(all, l);) kept.push_back(l.substr(l.find(" · ") + std::string_view(" · ").size()));
  for (const std::string& e : earlier)
    EXPECT_NE(std::find(kept.begin(), kept.end(), e), kept.end()) << "lost: " << e;
  const auto flooded = std::find_if(kept.begin(), kept.end(), [](const std::string& l) {
    return l.starts_with("sessione 101 · Invito creato");
  });
  ASSERT_NE(flooded, kept.end());
  std::vector<std::string> session(flooded, kept.end());
  ASSERT_GE(session.size(), 5u);
  EXPECT_TRUE(session[1].starts_with("sessione 101 · Sessione aperta")) << session[1];
  EXPECT_EQ(session[2], "sessione 101 · Richiesta ricevuta · riepilogo del sistema");
  // The end, then the answer the person gave too late (the question was held open meanwhile).
  EXPECT_TRUE(session.end()[-2].starts_with("sessione 101 · Fine della sessione · chiusa dall’altro computer"))
      << session.end()[-2];
  EXPECT_EQ(session.back(), "sessione 101 · Risposta non inviata · riepilogo del sistema: scaduta (la sessione è finita)");
  std::uint64_t bytes = 0;
  for (const auto& l : session) bytes += l.size() + journal_line_overhead;
  EXPECT_LE(bytes, journal_session_room);
  EXPECT_NE(std::find_if(session.begin(), session.end(),
                         [](const std::string& l) { return l.starts_with("sessione 101 · Righe non scritte: "); }),
            session.end());
  EXPECT_NE(std::find_if(session.begin(), session.end(),
                         [](const std::string& l) {
                           return l.starts_with("sessione 101 · Richiesta rifiutata · vedere il desktop") &&
                                  l.ends_with(" volte");
                         }),
            session.end())
      << "the one kind's run is folded into one line with its count";
}

// A journal that cannot be written: the same session gives the same answers and texts.
TEST(SessionJournalUnwritable, SessionsGoOnExactlyAsWithout) {
  const fs::path dir =
      fs::temp_directory_path() / ("kv-journal-blocked-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::ofstream(dir / "Kestrovaline") << "a file where the folder should be";
  FileJournal blocked((dir / "Kestrovaline").string());
  const auto run = [](Journal& tech_journal, Journal& assisted_journal) {
    FakeDesk tech_desk, assisted_desk;
    script(assisted_desk, [](FakeDesk& d) {
      d.sample = fixed_sample();
      d.answers = {true, false};
    });
    PeerNode tech{tech_desk, system_clock(), {}, nullptr, tech_journal};
    PeerNode assisted{assisted_desk, system_clock(), {}, nullptr, assisted_journal};
    assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
    std::vector<std::string> seen;
    const std::string invite = assisted.run_command("DIRECT");
    seen.push_back(invite.substr(0, 4));
    seen.push_back(tech.run_command("JOIN " + invite));
    EXPECT_TRUE(kvtest::wait_connected(tech) && kvtest::wait_connected(assisted));
    for (const char* w : {"CHECK", "SUMMARY", "SUMMARY", "POWER"}) seen.push_back(ask(tech, w));
    seen.push_back(tech.status().session_display().status_line);
    seen.push_back(assisted.status().session_display().status_line);
    seen.push_back(tech.run_command("STOP"));
    EXPECT_TRUE(wait_until([&] { return !assisted.status().session_attempt_active(); }));
    seen.push_back(tech.status().session_display().status_line);
    seen.push_back(assisted.status().session_display().status_line);
    return seen;
  };
  const auto with_journal = run(blocked, blocked);
  EXPECT_FALSE(blocked.last_write_ok());
  const auto without = run(null_journal(), null_journal());
  EXPECT_EQ(with_journal, without);
  EXPECT_EQ(without[3],
            "Windows 19045 · 8 CPU · 12% · RAM libera 8000/16000 MiB · disco libero 250000/500000 MiB · "
            "avvio 1440 min · stampa attiva");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv
