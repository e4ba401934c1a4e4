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
  static std::vector<std::string> lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read(p));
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
  EXPECT_EQ(read(file(journal_file_name)), prefix + "sessione 1 · Sessione aperta\n" + prefix +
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

}  // namespace
}  // namespace kv
