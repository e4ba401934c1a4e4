#include "base/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/journal_budget.h"
#include "base/journal_file.h"
#include "base/utf8.h"

namespace kv {
namespace {

// Printable UTF-8 on one line: what a reader of the journal can trust a piece of text to be.
void expect_one_clean_line(const std::string& s) {
  EXPECT_TRUE(is_valid_utf8(s)) << s;
  for (unsigned char c : s) EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c) << " in " << s;
  for (const char* bad : {"\u2028", "\u2029", "\u202e", "\u2066", "\u200f", "\ufeff", "\xc2\x85"})
    EXPECT_EQ(s.find(bad), std::string::npos) << s;
}

TEST(JournalEscape, HostileTextBecomesOneQuotedLine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"WIN 1", "«WIN 1»"},
      {"", "«»"},
      {"caffè €", "«caffè €»"},
      {"a\nb", "«a\\x0ab»"},
      {"\r\n2026-12-31 23:59:58 +01:00 · Sessione chiusa",
       "«\\x0d\\x0a2026-12-31 23:59:58 +01:00 · Sessione chiusa»"},
      {"\x1b[2J\x07\x7f", "«\\x1b[2J\\x07\\x7f»"},
      {"back\\slash \\x0a", "«back\\\\slash \\\\x0a»"},
      {"fine» poi «altro", "«fine\\u{bb} poi \\u{ab}altro»"},
      {"finto…(+9 byte)", "«finto\\u{2026}(+9 byte)»"},
      {"riga\u2028nuova\u2029", "«riga\\u{2028}nuova\\u{2029}»"},
      {"\u202eolleh\u2066x\u2069\u200b\u200f\ufeff",
       "«\\u{202e}olleh\\u{2066}x\\u{2069}\\u{200b}\\u{200f}\\u{feff}»"},
      {"nel\xc2\x85 c1\xc2\x9b", "«nel\\u{85} c1\\u{9b}»"},
      // Not UTF-8: each stray byte on its own, what follows still read.
      {"\xff\xc3(\xe2\x82 ok \xed\xa0\x80", "«\\xff\\xc3(\\xe2\\x82 ok \\xed\\xa0\\x80»"},
      {std::string("nul\0x", 5), "«nul\\x00x»"},
  };
  for (const auto& c : cases) {
    const std::string out = escape_peer_text(c.in);
    EXPECT_EQ(out, c.out);
    expect_one_clean_line(out);
    const auto back = unescape_peer_text(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->bytes, c.in);
    EXPECT_EQ(back->cut, 0u);
  }
}

// Long text is cut at a whole character, the cut says how much was left out, and what is shown
// reads back as the start of the original.
TEST(JournalEscape, LongTextIsCutAndSaysHowMuch) {
  std::mt19937 rng(21);
  std::vector<std::string> inputs = {std::string(5000, 'a'), std::string(300, '\n'),
                                     [] {
                                       std::string s;
                                       for (int i = 0; i < 200; ++i) s += "è";
                                       return s;
                                     }(),
                                     std::string(200, '\\')};
  for (int i = 0; i < 300; ++i) {
    std::string s(static_cast<std::size_t>(rng() % 400), '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (std::size_t max : {journal_escape_min, std::size_t{64}, journal_peer_text_max, std::size_t{200}}) {
    for (const std::string& in : inputs) {
      const std::string out = escape_peer_text(in, max);
      EXPECT_LE(out.size(), max);
      expect_one_clean_line(out);
      const auto back = unescape_peer_text(out);
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(back->bytes.size() + back->cut, in.size());
      EXPECT_EQ(in.compare(0, back->bytes.size(), back->bytes), 0);
      if (back->cut != 0) {
        EXPECT_TRUE(out.ends_with(" byte)»")) << out;
      }
    }
  }
  // The whole budget is used.
  EXPECT_EQ(escape_peer_text(std::string(5000, 'a'), 64), "«" + std::string(45, 'a') + "…(+4955 byte)»");
  std::string eleven_newlines;
  for (int i = 0; i < 11; ++i) eleven_newlines += "\\x0a";
  EXPECT_EQ(escape_peer_text(std::string(64, '\n'), 64), "«" + eleven_newlines + "…(+53 byte)»");
}

// Every format character and every default-ignorable one shows as nothing or steers the text
// around it; each becomes its code, and the characters beside the ranges stay as they are.
TEST(JournalEscape, InvisibleAndFormatCharactersBecomeCodes) {
  const std::pair<char32_t, char32_t> hidden[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
      {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFC},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const auto& [first, last] : hidden) {
    for (char32_t cp = first; cp <= last; ++cp) {
      std::string in = "a";
      append_utf8(in, cp);
      std::ostringstream code;
      code << std::hex << static_cast<unsigned>(cp);
      EXPECT_EQ(escape_peer_text(in), "«a\\u{" + code.str() + "}»") << code.str();
    }
    for (char32_t cp : {first - 1, last + 1}) {
      bool also_hidden = false;
      for (const auto& [f, l] : hidden) also_hidden |= cp >= f && cp <= l;
      if (also_hidden || cp == 0x2026 || cp == 0x2029) continue;  // the ellipsis, a separator
      std::string in;
      append_utf8(in, cp);
      EXPECT_EQ(escape_peer_text(in), "«" + in + "»") << std::hex << static_cast<unsigned>(cp);
    }
  }
}

TEST(JournalEscape, UnescapeRefusesWhatEscapingNeverMakes) {
  for (const char* bad : {"plain", "«open", "close»", "«a\nb»", "«\\q»", "«\\x4»", "«\\xzz»", "«\\u{}»",
                          "«\\u{110000}»", "«\\u{d800}»", "«\\u{1234567}»", "«\\»", "«a…b»", "«…(+0 byte)»",
                          "«…(+01 byte)»", "«…(+x byte)»", "«x«y»", "«\u2028»", "«\xff»"})
    EXPECT_FALSE(unescape_peer_text(bad)) << bad;
}

TEST(JournalLine, TimeTextAndBound) {
  const LocalTime t{2026, 12, 31, 23, 59, 58, 60};
  EXPECT_EQ(journal_line(t, "sessione 1 · Sessione aperta"),
            "2026-12-31 23:59:58 +01:00 · sessione 1 · Sessione aperta\n");
  // A control character of ours would still not break the line.
  EXPECT_EQ(journal_line(t, "a\nb\rc"), "2026-12-31 23:59:58 +01:00 · a b c\n");
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "è";
  const std::string line = journal_line(t, long_text);
  EXPECT_LE(line.size(), journal_line_max);
  EXPECT_TRUE(line.ends_with("è\n")) << "cut inside a character";
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(is_valid_utf8(line));
}

TEST(JournalLine, LocalTimeAndOffset) {
  const struct {
    LocalTime fields;
    std::int64_t unix_seconds;
    std::string text;
  } cases[] = {
      {{2026, 12, 31, 23, 59, 58}, 1798761598, "2026-12-31 23:59:58 +00:00"},
      {{2027, 1, 1, 0, 59, 58}, 1798761598, "2027-01-01 00:59:58 +01:00"},
      {{2026, 12, 31, 20, 29, 58}, 1798761598, "2026-12-31 20:29:58 -03:30"},
      {{2027, 1, 1, 5, 44, 58}, 1798761598, "2027-01-01 05:44:58 +05:45"},
      {{2026, 7, 1, 14, 0, 0}, 1782907200, "2026-07-01 14:00:00 +02:00"},
      {{1970, 1, 1, 0, 0, 0}, 0, "1970-01-01 00:00:00 +00:00"},
      {{2024, 2, 29, 0, 0, 0}, 1709164800, "2024-02-29 00:00:00 +00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_local_time(with_utc_offset(c.fields, c.unix_seconds)), c.text);
  // Whatever this system's zone, its local time is a whole number of minutes off UTC and within
  // a day of it.
  const LocalTime now = local_time_of(1798761598);
  EXPECT_EQ(with_utc_offset(now, 1798761598).utc_offset_minutes, now.utc_offset_minutes);
  EXPECT_LE(std::abs(now.utc_offset_minutes), 14 * 60);
}

class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-journal-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string folder() const { return (dir_ / "Kestrovaline").string(); }
  std::filesystem::path file(std::string_view name) const {
    return dir_ / "Kestrovaline" / std::string(name);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The lines of a file, which must begin with the byte-order mark.
  static std::vector<std::string> lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    const std::string all = read(p);
    EXPECT_TRUE(all.starts_with(journal_file_header)) << p;
    std::istringstream in(all.substr(all.starts_with(journal_file_header) ? journal_file_header.size() : 0));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::filesystem::path dir_;
};

constexpr std::int64_t fixed_time = 1798761598;

TEST_F(JournalFileTest, AppendsWholeLinesInOrder) {
  FileJournal j(folder(), journal_bound, [] { return fixed_time; });
  EXPECT_EQ(j.path(), file(journal_file_name).string());
  j.record("sessione 1 · Sessione aperta");
  j.record("sessione 1 · Richiesta ricevuta " + escape_peer_text("x\ny"));
  EXPECT_TRUE(j.last_write_ok());
  const std::string prefix = format_local_time(local_time_of(fixed_time)) + " · ";
  EXPECT_EQ(read(file(journal_file_name)), std::string(journal_file_header) + prefix +
                                               "sessione 1 · Sessione aperta\n" + prefix +
                                               "sessione 1 · Richiesta ricevuta «x\\x0ay»\n");
}

// At its bound the file becomes the older one; the one before that is dropped. Neither file ever
// passes the bound and no line is split between them.
TEST_F(JournalFileTest, RotatesAtItsBoundKeepingOneOlderFile) {
  constexpr std::uint64_t bound = 400;
  FileJournal j(folder(), bound, [] { return fixed_time; });
  std::vector<std::string> all;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "evento " + std::to_string(i);
    j.record(text);
    ASSERT_TRUE(j.last_write_ok()) << i;
    all.push_back(format_local_time(local_time_of(fixed_time)) + " · " + text);
    EXPECT_LE(std::filesystem::file_size(file(journal_file_name)), bound);
  }
  const auto older = lines(file(journal_old_file_name));
  const auto newer = lines(file(journal_file_name));
  ASSERT_FALSE(older.empty());
  EXPECT_LE(std::filesystem::file_size(file(journal_old_file_name)), bound);
  // The two files are the newest lines, in order, without a gap.
  std::vector<std::string> kept = older;
  kept.insert(kept.end(), newer.begin(), newer.end());
  ASSERT_LE(kept.size(), all.size());
  EXPECT_EQ(kept, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(kept.size()), all.end()));
  ASSERT_FALSE(newer.empty());
  EXPECT_GT(std::filesystem::file_size(file(journal_old_file_name)) + newer.front().size() + 1, bound)
      << "the file was moved aside before it was full";
}

// A journal that cannot be written costs its lines and nothing else.
TEST_F(JournalFileTest, UnwritablePlacesAreSkippedQuietly) {
  std::filesystem::create_directories(dir_);
  {
    std::ofstream(dir_ / "Kestrovaline") << "a file where the folder should be";
    FileJournal j(folder());
    j.record("sessione 1 · Sessione aperta");
    EXPECT_FALSE(j.last_write_ok());
    std::filesystem::remove(dir_ / "Kestrovaline");
  }
  {
    std::filesystem::create_directories(file(journal_file_name));  // a folder in the file's place
    FileJournal j(folder());
    j.record("sessione 1 · Sessione aperta");
    EXPECT_FALSE(j.last_write_ok());
    std::filesystem::remove(file(journal_file_name));
    j.record("sessione 1 · Sessione aperta");
    EXPECT_TRUE(j.last_write_ok()) << "the journal works again once its place is sound";
  }
}

// A new file begins with the byte-order mark; a file left ending inside a line (a crash during a
// write) has that line ended before the next, and gets no mark in its middle.
TEST_F(JournalFileTest, MarksNewFilesAndEndsACutLine) {
  const std::string prefix = format_local_time(local_time_of(fixed_time)) + " · ";
  FileJournal j(folder(), journal_bound, [] { return fixed_time; });
  EXPECT_TRUE(j.ready_to_read());
  EXPECT_EQ(read(file(journal_file_name)), journal_file_header);
  j.record("uno");
  EXPECT_EQ(read(file(journal_file_name)), std::string(journal_file_header) + prefix + "uno\n");

  std::filesystem::remove(file(journal_file_name));
  std::ofstream(file(journal_file_name), std::ios::binary) << prefix << "sessione 4 · Richiesta ric";
  std::filesystem::permissions(file(journal_file_name),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  j.record("due");
  j.record("tre");
  EXPECT_TRUE(j.last_write_ok());
  EXPECT_EQ(read(file(journal_file_name)),
            prefix + "sessione 4 · Richiesta ric\n" + prefix + "due\n" + prefix + "tre\n");
}

// A session's opening line moves a file aside that has no room for the whole session, so that its
// later lines never do: each session stays whole in one file, and the file before it is kept.
TEST_F(JournalFileTest, ASessionOpensWhereItFitsWhole) {
  constexpr std::uint64_t bound = 4000, room = 1500;
  FileJournal j(folder(), bound, [] { return fixed_time; });
  std::vector<std::string> earlier;
  while (std::filesystem::exists(file(journal_file_name)) == false ||
         std::filesystem::file_size(file(journal_file_name)) < bound - room + 100) {
    earlier.push_back("prima " + std::to_string(earlier.size()));
    j.record(earlier.back());
  }
  j.record_opening("sessione 9 · apertura", room);
  ASSERT_TRUE(std::filesystem::exists(file(journal_old_file_name)))
      << "no room left: moved aside at the opening";
  std::vector<std::string> session = {"sessione 9 · apertura"};
  for (std::uint64_t spent = 0; spent + 60 < room; spent += 60) {
    session.push_back("sessione 9 · riga " + std::string(20, 'x') + std::to_string(spent));
    j.record(session.back());
  }
  const auto strip = [](std::vector<std::string> v) {
    for (auto& l : v) l = l.substr(l.find(" · ") + std::string_view(" · ").size());
    return v;
  };
  EXPECT_EQ(strip(lines(file(journal_old_file_name))), earlier);
  EXPECT_EQ(strip(lines(file(journal_file_name))), session);
  // A session that fits opens in the same file.
  j.record_opening("sessione 10 · apertura", 100);
  EXPECT_EQ(strip(lines(file(journal_old_file_name))), earlier);
}

// The goal of the budget: a session that the other computer floods with 30,000 requests, each
// refused (two kinds in turn, then one kind), leaves every line of the sessions before it in the
// files, still says how it ended, and says how much it left out.
TEST_F(JournalFileTest, AFloodedSessionKeepsEveryEarlierLine) {
  FileJournal j(folder(), journal_bound, [] { return fixed_time; });
  std::vector<std::string> earlier;
  for (int n = 1; n <= 3; ++n) {
    SessionLines s;
    const std::string p = "sessione " + std::to_string(n) + " · ";
    s.open(j, p, "Sessione aperta");
    s.line(j, "Richiesta inviata · riepilogo del sistema");
    s.closing(j, "Fine della sessione");
    for (const char* t :
         {"Sessione aperta", "Richiesta inviata · riepilogo del sistema", "Fine della sessione"})
      earlier.push_back(p + t);
  }
  SessionLines flood;
  flood.open(j, "sessione 4 · ", "Sessione aperta");
  for (int i = 0; i < 15000; ++i)
    flood.repeatable(j,
                     i % 2 ? "Richiesta rifiutata · vedere il desktop" : "Richiesta rifiutata · controllo");
  for (int i = 0; i < 15000; ++i) flood.repeatable(j, "Richiesta rifiutata · vedere il desktop");
  flood.closing(j, "Fine della sessione");
  ASSERT_TRUE(j.last_write_ok());

  EXPECT_FALSE(std::filesystem::exists(file(journal_old_file_name)));
  std::vector<std::string> all;
  for (auto l : lines(file(journal_file_name))) all.push_back(l.substr(l.find(" · ") + 4));
  ASSERT_GE(all.size(), earlier.size() + 4);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 9), earlier);
  EXPECT_EQ(all[9], "sessione 4 · Sessione aperta");
  EXPECT_EQ(all.end()[-1], "sessione 4 · Fine della sessione");
  const std::string skipped = all.end()[-2];
  ASSERT_TRUE(skipped.starts_with("sessione 4 · Righe non scritte: ")) << skipped;
  std::uint64_t written = 0;
  for (const auto& l : all) written += l.find("Richiesta rifiutata") != std::string::npos;
  EXPECT_EQ(written + std::stoull(skipped.substr(skipped.rfind(' ') + 1)), 15001u)
      << "each line of the turns written or counted; the one kind's run folded into one";
  EXPECT_LE(std::filesystem::file_size(file(journal_file_name)),
            3 * 200 + journal_session_room + journal_file_header.size());
}

// Repeats straight after each other fold into the first with a count; anything in between starts
// a new run. The lines that end a session are written even after its bytes are spent.
TEST(JournalBudget, FoldsRepeatsAndKeepsRoomForTheEnd) {
  struct Sink final : Journal {
    std::vector<std::string> lines;
    void record(std::string_view t) override { lines.emplace_back(t); }
  };
  const struct {
    const char* name;
    std::vector<std::pair<char, std::string>> steps;  // r: repeatable, l: line, c: closing
    std::vector<std::string> expected;
  } cases[] = {
      {"a run folded",
       {{'r', "no"}, {'r', "no"}, {'r', "no"}, {'c', "fine"}},
       {"s · aperta", "s · no", "s · no · ancora 2 volte", "s · fine"}},
      {"runs split by another line",
       {{'r', "no"}, {'r', "no"}, {'l', "altro"}, {'r', "no"}, {'r', "sì"}, {'r', "sì"}, {'c', "fine"}},
       {"s · aperta", "s · no", "s · no · ancora 1 volte", "s · altro", "s · no", "s · sì",
        "s · sì · ancora 1 volte", "s · fine"}},
      {"a single one is not counted", {{'r', "no"}, {'c', "fine"}}, {"s · aperta", "s · no", "s · fine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    SessionLines s;
    s.open(sink, "s · ", "aperta");
    for (const auto& [kind, text] : c.steps) {
      if (kind == 'r') s.repeatable(sink, text);
      if (kind == 'l') s.line(sink, text);
      if (kind == 'c') s.closing(sink, text);
    }
    EXPECT_EQ(sink.lines, c.expected);
  }
  Sink sink;
  SessionLines s;
  s.open(sink, "s · ", "aperta");
  const std::string big(900, 'x');
  for (int i = 0; i < 200; ++i) s.line(sink, big);
  std::uint64_t bytes = 0;
  for (const auto& l : sink.lines) bytes += l.size() + journal_line_overhead;
  EXPECT_LE(bytes, journal_session_bytes + journal_line_max);
  const std::size_t before_end = sink.lines.size();
  s.closing(sink, "desktop chiuso");
  s.closing(sink, "fine");
  ASSERT_EQ(sink.lines.size(), before_end + 3);
  EXPECT_EQ(sink.lines[before_end], "s · Righe non scritte: " + std::to_string(200 - (before_end - 2)));
  EXPECT_EQ(sink.lines.back(), "s · fine");
}

}  // namespace
}  // namespace kv
