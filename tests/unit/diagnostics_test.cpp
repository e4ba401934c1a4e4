#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr std::uint64_t u64_max = ~std::uint64_t(0);

// A healthy machine; each case below changes what it is about.
SystemSample healthy() { return {19045, 8, 23, 16000, 8000, 476000, 200000, 125, 4, 1700000000}; }

template <class F>
SystemSample with(F change) {
  SystemSample s = healthy();
  change(s);
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SystemSampleTexts, HealthySampleInFull) {
  const SystemSample s = healthy();
  EXPECT_EQ(summary_text(s),
            "Kestrovaline 1.5.0 | Windows build 19045 | avvio da 125 min\n"
            "CPU 8 logiche | utilizzo su 0,5 s: 23%\n"
            "RAM disponibile / totale: 8000 / 16000 MiB\n"
            "Volume Windows disponibile / totale: 200000 / 476000 MiB\n"
            "Servizio stampa: attivo | campione Unix UTC 1700000000\n"
            "Indicazioni: nessuna soglia superata nei dati disponibili");
  EXPECT_EQ(windows_reply_line(s), "WINDOWS 19045 8 23 16000 8000 476000 200000 125 4");
  EXPECT_EQ(render_windows_reply(windows_reply_line(s)),
            "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · "
            "avvio 125 min · stampa attiva");
}

// One sample per row: the summary lines it is about (0-based line index → exact text), its WINDOWS
// line when it matters, and what the technician's side makes of that line (nothing = malformed).
struct SampleCase {
  const char* what;
  SystemSample sample;
  std::map<int, std::string> lines;
  std::string reply;  // "" = not checked
  std::optional<std::string> display;
};

const std::string healthy_display =
    "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 "
    "min · "
    "stampa attiva";
const std::string no_notes = "Indicazioni: nessuna soglia superata nei dati disponibili";

std::vector<SampleCase> sample_cases() {
  return {
      {"build unknown",
       with([](SystemSample& s) { s.build = 0; }),
       {{0, "Kestrovaline 1.5.0 | Windows build n.d. | avvio da 125 min"}},
       "WINDOWS 0 8 23 16000 8000 476000 200000 125 4",
       "Windows 0 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 min "
       "· "
       "stampa attiva"},
      {"uptime 0 is printed, not n.d.",
       with([](SystemSample& s) { s.uptime_minutes = 0; }),
       {{0, "Kestrovaline 1.5.0 | Windows build 19045 | avvio da 0 min"}},
       "",
       {}},
      {"processor count unknown: its WINDOWS line is malformed for the technician",
       with([](SystemSample& s) { s.logical_processors = 0; }),
       {{1, "CPU n.d. logiche | utilizzo su 0,5 s: 23%"}},
       "WINDOWS 19045 0 23 16000 8000 476000 200000 125 4",
       std::nullopt},
      {"65 processors: cpu not available, no CPU note",
       with([](SystemSample& s) {
         s.logical_processors = 65;
         s.cpu_percent = cpu_percent_for_processors(97, 65);
       }),
       {{1, "CPU 65 logiche | utilizzo su 0,5 s: n.d."}, {5, no_notes}},
       "WINDOWS 19045 65 101 16000 8000 476000 200000 125 4",
       "Windows 19045 · 65 CPU · n.d. · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio "
       "125 min "
       "· stampa attiva"},
      {"64 processors keep the measured figure",
       with([](SystemSample& s) {
         s.logical_processors = 64;
         s.cpu_percent = cpu_percent_for_processors(97, 64);
       }),
       {{1, "CPU 64 logiche | utilizzo su 0,5 s: 97%"}, {5, "Indicazioni: CPU alta nel campione: ripetere"}},
       "",
       {}},
      {"cpu 89: no note",
       with([](SystemSample& s) { s.cpu_percent = 89; }),
       {{1, "CPU 8 logiche | utilizzo su 0,5 s: 89%"}, {5, no_notes}},
       "",
       {}},
      {"cpu 90: note",
       with([](SystemSample& s) { s.cpu_percent = 90; }),
       {{5, "Indicazioni: CPU alta nel campione: ripetere"}},
       "",
       {}},
      {"cpu 100: note",
       with([](SystemSample& s) { s.cpu_percent = 100; }),
       {{1, "CPU 8 logiche | utilizzo su 0,5 s: 100%"}, {5, "Indicazioni: CPU alta nel campione: ripetere"}},
       "WINDOWS 19045 8 100 16000 8000 476000 200000 125 4",
       "Windows 19045 · 8 CPU · 100% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio "
       "125 min "
       "· stampa attiva"},
      {"cpu 101: n.d., no note",
       with([](SystemSample& s) { s.cpu_percent = 101; }),
       {{1, "CPU 8 logiche | utilizzo su 0,5 s: n.d."}, {5, no_notes}},
       "WINDOWS 19045 8 101 16000 8000 476000 200000 125 4",
       "Windows 19045 · 8 CPU · n.d. · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio "
       "125 min "
       "· stampa attiva"},
      {"RAM 1599 of 16000 is below 10%",
       with([](SystemSample& s) { s.ram_available_mib = 1599; }),
       {{2, "RAM disponibile / totale: 1599 / 16000 MiB"}, {5, "Indicazioni: RAM disponibile sotto 10%"}},
       "",
       {}},
      {"RAM 1600 of 16000 is exactly 10%, not below",
       with([](SystemSample& s) { s.ram_available_mib = 1600; }),
       {{5, no_notes}},
       "",
       {}},
      {"memory query failed",
       with([](SystemSample& s) { s.ram_total_mib = s.ram_available_mib = 0; }),
       {{2, "RAM disponibile / totale: n.d."}, {5, no_notes}},
       "WINDOWS 19045 8 23 0 0 476000 200000 125 4",
       "Windows 19045 · 8 CPU · 23% · RAM libera 0/0 MiB · disco libero 200000/476000 MiB · avvio 125 min · "
       "stampa "
       "attiva"},
      {"RAM x10 overflows 64 bits: not below (a wrapping product would be 4)",
       with([](SystemSample& s) {
         s.ram_available_mib = 1844674407370955162ULL;
         s.ram_total_mib = 2000000000000000000ULL;
       }),
       {{5, no_notes}},
       "",
       {}},
      {"disk x10 overflows 64 bits: not below",
       with([](SystemSample& s) {
         s.disk_free_mib = 1844674407370955162ULL;
         s.disk_total_mib = u64_max;
       }),
       {{3, "Volume Windows disponibile / totale: 1844674407370955162 / 18446744073709551615 MiB"},
        {5, no_notes}},
       "WINDOWS 19045 8 23 16000 8000 18446744073709551615 1844674407370955162 125 4",
       "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero "
       "1844674407370955162/18446744073709551615 MiB · avvio 125 min · stampa attiva"},
      {"disk query failed",
       with([](SystemSample& s) { s.disk_total_mib = s.disk_free_mib = 0; }),
       {{3, "Volume Windows disponibile / totale: n.d."}, {5, no_notes}},
       "",
       {}},
      {"disk 47599 of 476000 is below 10%",
       with([](SystemSample& s) { s.disk_free_mib = 47599; }),
       {{5, "Indicazioni: spazio sotto 10%"}},
       "",
       {}},
      {"spooler stopped: the only note",
       with([](SystemSample& s) { s.spooler_state = 1; }),
       {{4, "Servizio stampa: fermo | campione Unix UTC 1700000000"},
        {5, "Indicazioni: servizio stampa fermo"}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 1",
       "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 "
       "min · "
       "stampa ferma"},
      {"spooler service missing",
       with([](SystemSample& s) { s.spooler_state = 0; }),
       {{4, "Servizio stampa: n.d. | campione Unix UTC 1700000000"}, {5, no_notes}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 0",
       "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 "
       "min · "
       "stampa n.d."},
      {"spooler start pending",
       with([](SystemSample& s) { s.spooler_state = 2; }),
       {{4, "Servizio stampa: in transizione | campione Unix UTC 1700000000"}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 2",
       "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 "
       "min · "
       "stampa n.d."},
      {"spooler paused",
       with([](SystemSample& s) { s.spooler_state = 7; }),
       {{4, "Servizio stampa: in pausa | campione Unix UTC 1700000000"}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 7",
       "Windows 19045 · 8 CPU · 23% · RAM libera 8000/16000 MiB · disco libero 200000/476000 MiB · avvio 125 "
       "min · "
       "stampa n.d."},
      {"spooler state beyond 7 (a hand-over value): n.d. in the summary, malformed as a reply",
       with([](SystemSample& s) { s.spooler_state = 8; }),
       {{4, "Servizio stampa: n.d. | campione Unix UTC 1700000000"}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 8",
       std::nullopt},
      {"clock before 1970",
       with([](SystemSample& s) { s.sampled_at = 0; }),
       {{4, "Servizio stampa: attivo | campione Unix UTC 0"}},
       "WINDOWS 19045 8 23 16000 8000 476000 200000 125 4",  // sampled_at is never sent
       healthy_display},
      {"cpu high and disk low",
       with([](SystemSample& s) {
         s.cpu_percent = 95;
         s.disk_free_mib = 1000;
       }),
       {{5, "Indicazioni: CPU alta nel campione: ripetere, spazio sotto 10%"}},
       "",
       {}},
      {"all four notes, in order",
       with([](SystemSample& s) {
         s.cpu_percent = 90;
         s.ram_available_mib = 1;
         s.disk_free_mib = 1;
         s.spooler_state = 1;
       }),
       {{5,
         "Indicazioni: CPU alta nel campione: ripetere, RAM disponibile sotto 10%, spazio sotto 10%, "
         "servizio stampa "
         "fermo"}},
       "",
       {}},
      {"nothing readable",
       SystemSample{},
       {{0, "Kestrovaline 1.5.0 | Windows build n.d. | avvio da 0 min"},
        {1, "CPU n.d. logiche | utilizzo su 0,5 s: n.d."},
        {2, "RAM disponibile / totale: n.d."},
        {3, "Volume Windows disponibile / totale: n.d."},
        {4, "Servizio stampa: n.d. | campione Unix UTC 0"},
        {5, no_notes}},
       "WINDOWS 0 0 101 0 0 0 0 0 0",
       std::nullopt},
  };
}

TEST(SystemSampleTexts, TableOfSamples) {
  for (const SampleCase& c : sample_cases()) {
    SCOPED_TRACE(c.what);
    const std::string text = summary_text(c.sample);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    for (const auto& [index, expected] : c.lines) EXPECT_EQ(lines[static_cast<std::size_t>(index)], expected);
    if (!c.reply.empty()) {
      EXPECT_EQ(windows_reply_line(c.sample), c.reply);
      EXPECT_EQ(render_windows_reply(c.reply), c.display);
    }
  }
}

// Replies as they arrive from the other computer; nothing = malformed.
TEST(SystemSampleTexts, RenderWindowsReply) {
  const std::string good = "WINDOWS 19045 8 23 16000 8000 476000 200000 125 4";
  struct Case {
    const char* reply;
    std::optional<std::string> display;
  } cases[] = {
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125 4", healthy_display},
      {"  WINDOWS\t19045  8 23 16000 8000 476000 200000 125 4\r\n", healthy_display},  // any ASCII whitespace
      {"WINDOWS +19045 8 23 16000 8000 476000 200000 125 4", healthy_display},  // "+5" is an unsigned decimal
      {"WINDOWS 019045 8 23 16000 8000 476000 200000 125 4", healthy_display},  // leading zeros parse
      {"WINDOWS 1 1 0 5 5 7 7 0 1",
       "Windows 1 · 1 CPU · 0% · RAM libera 5/5 MiB · disco libero 7/7 MiB · avvio 0 min · stampa ferma"},
      {"WINDOWS 18446744073709551615 18446744073709551615 101 18446744073709551615 18446744073709551615 "
       "18446744073709551615 18446744073709551615 18446744073709551615 7",
       "Windows 18446744073709551615 · 18446744073709551615 CPU · n.d. · RAM libera "
       "18446744073709551615/18446744073709551615 MiB · disco libero "
       "18446744073709551615/18446744073709551615 MiB "
       "· avvio 18446744073709551615 min · stampa n.d."},
      // Malformed.
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125", std::nullopt},      // nine words
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125 4 9", std::nullopt},  // eleven
      {"", std::nullopt},
      {"WINDOWS", std::nullopt},
      {"windows 19045 8 23 16000 8000 476000 200000 125 4", std::nullopt},
      {"SUMMARY 19045 8 23 16000 8000 476000 200000 125 4", std::nullopt},
      {"WINDOWS 19045 8 23 16000 16001 476000 200000 125 4", std::nullopt},  // ram available > total
      {"WINDOWS 19045 0 23 16000 8000 476000 200000 125 4", std::nullopt},   // logical 0
      {"WINDOWS 19045 8 102 16000 8000 476000 200000 125 4", std::nullopt},  // cpu 102
      {"WINDOWS 19045 8 23 16000 8000 476000 476001 125 4", std::nullopt},   // disk free > total
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125 8", std::nullopt},   // spooler 8
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 abc 4", std::nullopt},
      {"WINDOWS 19045 8 -1 16000 8000 476000 200000 125 4", std::nullopt},
      {"WINDOWS 19045 8 2.5 16000 8000 476000 200000 125 4", std::nullopt},
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125 0x4", std::nullopt},
      {"WINDOWS 19045 8 23 16000 8000 476000 200000 125 +", std::nullopt},
      {"WINDOWS 18446744073709551616 8 23 16000 8000 476000 200000 125 4", std::nullopt},  // 2^64
  };
  for (const Case& c : cases) EXPECT_EQ(render_windows_reply(c.reply), c.display) << "reply: " << c.reply;
  // Every word dropped in turn: never accepted.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    if (good[cut] == ' ') {
      EXPECT_FALSE(render_windows_reply(good.substr(0, cut))) << good.substr(0, cut);
    }
  }
}

TEST(SystemSampleTexts, SpoolerWordsForEveryState) {
  const char* summary[] = {"n.d.",           "fermo",    "in transizione",
                           "in transizione", "attivo",   "in transizione",
                           "in transizione", "in pausa", "n.d."};
  const char* display[] = {"n.d.", "ferma", "n.d.", "n.d.", "attiva", "n.d.", "n.d.", "n.d.", "n.d."};
  for (std::uint64_t st = 0; st <= 8; ++st) {
    EXPECT_STREQ(spooler_word(st), summary[st]) << st;
    EXPECT_STREQ(spooler_display_word(st), display[st]) << st;
  }
  EXPECT_STREQ(spooler_word(u64_max), "n.d.");
}

TEST(SystemSampleTexts, CpuPercentFromProcessorTimes) {
  // Totals are kernel + user, and kernel includes idle. Each row: first and second reading.
  struct Case {
    const char* what;
    std::uint64_t i1, k1, u1, i2, k2, u2;
    bool ok1, ok2;
    std::uint64_t expected;
  } cases[] = {
      {"all idle", 100, 200, 50, 1100, 1200, 50, true, true, 0},
      {"all busy", 100, 200, 50, 100, 700, 550, true, true, 100},
      {"a quarter busy", 0, 0, 0, 750, 900, 100, true, true, 25},
      {"busy 2.6% rounds up to 3", 0, 0, 0, 974, 974, 26, true, true, 3},
      {"busy 2.4% rounds down to 2", 0, 0, 0, 976, 976, 24, true, true, 2},
      {"busy 2.5%: the idle share 97.5 rounds up, so busy gives 2", 0, 0, 0, 975, 975, 25, true, true, 2},
      {"busy 1/3 gives 33", 0, 0, 0, 2, 2, 1, true, true, 33},
      {"busy 2/3 gives 67", 0, 0, 0, 1, 1, 2, true, true, 67},
      {"first reading failed", 0, 0, 0, 750, 900, 100, false, true, 101},
      {"second reading failed", 0, 0, 0, 750, 900, 100, true, false, 101},
      {"idle went backwards", 800, 900, 0, 700, 1900, 0, true, true, 101},
      {"no time passed", 10, 20, 30, 10, 20, 30, true, true, 101},
      {"total went backwards", 10, 200, 30, 10, 100, 30, true, true, 101},
      {"idle longer than total", 0, 0, 0, 500, 400, 50, true, true, 101},
      {"a second total beyond 64 bits does not wrap", 0, 1ULL << 63, (1ULL << 63) - 1000, 500,
       (1ULL << 63) + 1000, (1ULL << 63) - 1000, true, true, 50},
      {"both totals beyond 64 bits", 0, (1ULL << 63) + 100, 1ULL << 63, 250, (1ULL << 63) + 1100, 1ULL << 63,
       true, true, 75},
      {"huge idle delta does not overflow x100", 0, 0, 0, u64_max / 2, u64_max / 2, u64_max / 2, true, true,
       50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_cpu_percent(c.i1, c.k1, c.u1, c.i2, c.k2, c.u2, c.ok1, c.ok2), c.expected) << c.what;
  }
  EXPECT_EQ(cpu_percent_for_processors(37, 64), 37u);
  EXPECT_EQ(cpu_percent_for_processors(37, 65), 101u);
  EXPECT_EQ(cpu_percent_for_processors(0, 256), 101u);
  EXPECT_EQ(cpu_percent_for_processors(101, 1), 101u);
}

}  // namespace
}  // namespace kv
