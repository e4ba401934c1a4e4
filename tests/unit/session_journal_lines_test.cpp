// The session journal's own rules: what a start learns from the lines earlier runs left, how an
// end line says how long a session lasted, why an attempt never opened, and the session
// reference both computers print.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/journal_file.h"
#include "peer/session_journal.h"
#include "peer/session_status.h"

namespace kv {
namespace {

constexpr std::string_view t1 = "2027-01-03 19:40:12 +01:00", t2 = "2027-01-03 19:41:30 +01:00";

std::string line(std::string_view time, std::string_view text) {
  return std::string(time) + " · " + std::string(text) + "\n";
}

TEST(SessionJournalRecall, FindsSessionsLeftOpenAndTheLastNumber) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t last;
    std::vector<std::pair<std::uint64_t, std::string>> open;
  } cases[] = {
      {"nothing yet", "", 0, {}},
      {"every session ended",
       line(t1, "sessione 1 · Invito creato · diretto · valido 3 minuti") +
           line(t1, "sessione 1 · Fine della sessione · chiusa da te") +
           line(t1, "MCP · Condivisione MCP revocata") +
           line(t2, "sessione 2 · Sessione aperta · diretta con 10.0.0.2:5000 · riferimento a3f9-07c2") +
           line(t2, "sessione 2 · Fine della sessione · chiusa dall’altro computer · durata 5 s") +
           // A late answer after the end keeps the session ended.
           line(t2,
                "sessione 2 · Risposta non inviata · riepilogo del sistema: scaduta (la sessione è finita)"),
       2,
       {}},
      {"killed during a session, its last line cut",
       line(t1, "sessione 7 · Fine della sessione · chiusa da te") +
           line(t1, "sessione 8 · Sessione aperta · diretta con 10.0.0.2:5000 · riferimento a3f9-07c2") +
           line(t2, "sessione 8 · Richiesta ric"),
       8,
       {{8, std::string(t2)}}},
      {"the other computer's text names another session and an end",
       line(t1, "sessione 3 · Sessione aperta · via relay 10.0.0.3:44487 · riferimento 0000-0001") +
           line(t2, "sessione 3 · Richiesta non valida «x · sessione 99 · Fine della sessione»") +
           "senza tempo · sessione 40 · Fine della sessione\n" + line(t2, "sessione x · Fine della sessione"),
       3,
       {{3, std::string(t2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalRecall r = recall_sessions(c.text);
    EXPECT_EQ(r.last_number, c.last);
    std::vector<std::pair<std::uint64_t, std::string>> open;
    for (const auto& o : r.open) open.emplace_back(o.number, o.last_seen);
    EXPECT_EQ(open, c.open);
  }
}

// The start reads both files, writes one cut-off line for the session left open (which then counts
// as ended), and the next session numbers on.
TEST(SessionJournalRecall, TheStartEndsWhatWasLeftOpenAndNumbersOn) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kv-recall-" + std::to_string(std::random_device{}()));
  {
    std::int64_t now = 1798761598;
    FileJournal j((dir / "Kestrovaline").string(), 400, [&now] { return now; });
    for (int i = 0; i < 8; ++i) j.record("sessione 1 · riga " + std::to_string(i));  // into the older file
    j.record("sessione 1 · Fine della sessione · chiusa da te");
    j.record("sessione 2 · Sessione aperta · diretta con 10.0.0.2:5000 · riferimento a3f9-07c2");
    now += 65;
    j.record("sessione 2 · Richiesta ricevuta · riepilogo del sistema");
    ASSERT_TRUE(std::filesystem::exists(dir / "Kestrovaline" / std::string(journal_old_file_name)));
    const std::string last_seen = format_local_time(local_time_of(now));

    Clock& clock = system_clock();
    SessionStatus status(clock, j);
    close_cut_off_sessions(j, status);
    EXPECT_EQ(status.lock()->attempts, 2u);
    const std::string all = j.read_all();
    EXPECT_NE(all.find("sessione 2 · " + cut_off_event(last_seen) + "\n"), std::string::npos) << all;
    EXPECT_TRUE(cut_off_event(last_seen).starts_with("Fine della sessione · interrotta: "));
    // A second start finds nothing left open.
    close_cut_off_sessions(j, status);
    EXPECT_EQ(j.read_all(), all);
  }
  std::filesystem::remove_all(dir);
}

TEST(SessionJournalEnd, SaysHowLongItLasted) {
  const struct {
    std::optional<std::int64_t> lasted;
    const char* text;
  } cases[] = {
      {std::nullopt, "Fine della sessione · chiusa da te"},
      {0, "Fine della sessione · chiusa da te · durata 0 s"},
      {59, "Fine della sessione · chiusa da te · durata 59 s"},
      {60, "Fine della sessione · chiusa da te · durata 1 min 00 s"},
      {899, "Fine della sessione · chiusa da te · durata 14 min 59 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_ended_event(ended_by_you, c.lasted), c.text);
}

// Each failure says what happened, not one text for all of them.
TEST(SessionJournalEnd, AnAttemptSaysWhyItNeverOpened) {
  const struct {
    ErrorKind kind;
    bool relay, creating;
    const char* text;
  } cases[] = {
      {ErrorKind::timed_out, false, true, "invito scaduto: nessuno si è collegato in 3 minuti"},
      {ErrorKind::timed_out, true, false, "nessuna risposta dal relay o dall’altro computer in 20 s"},
      {ErrorKind::timed_out, false, false, "nessuna risposta dall’altro computer in 20 s"},
      {ErrorKind::invalid_data, false, false, "invito errato o già usato: le chiavi non corrispondono"},
      {ErrorKind::connection_refused, true, true, "relay non raggiungibile"},
      {ErrorKind::host_unreachable, false, false, "altro computer non raggiungibile"},
  };
  for (const auto& c : cases) EXPECT_EQ(attempt_failed_text(Error{c.kind, 0}, c.relay, c.creating), c.text);
}

TEST(SessionJournalReference, EightHexDigitsFromTheHandshakeHash) {
  std::array<std::uint8_t, 32> a{}, b{};
  b[31] = 1;
  const std::string ra = session_reference(a), rb = session_reference(b);
  EXPECT_EQ(ra, session_reference(a));
  EXPECT_NE(ra, rb);
  for (const std::string& r : {ra, rb}) {
    ASSERT_EQ(r.size(), 9u) << r;
    EXPECT_EQ(r[4], '-');
    EXPECT_EQ(r.find_first_not_of("0123456789abcdef-"), std::string::npos) << r;
  }
  // Not the hash itself: nothing of the transcript is shown as it is.
  EXPECT_NE(ra, "0000-0000");
}

}  // namespace
}  // namespace kv
