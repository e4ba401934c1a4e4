#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/journal_file.h"
#include "base/win_text_win.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A link or a second name in the journal's place is refused and its target left alone.
TEST(JournalFileWin, RefusesLinksInTheFilesPlace) {
  const fs::path dir =
      fs::temp_directory_path() / ("kv-journal-win-" + std::to_string(GetCurrentProcessId()));
  const fs::path folder = dir / "Kestrovaline";
  const fs::path file = folder / std::string(journal_file_name);
  const fs::path other = dir / "other.txt";
  struct Case {
    const char* name;
    bool (*make)(const fs::path& link, const fs::path& target);
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const fs::path& l, const fs::path& t) {
         return CreateSymbolicLinkW(l.wstring().c_str(), t.wstring().c_str(), 0) != 0;
       }},
      {"a hard link",
       [](const fs::path& l, const fs::path& t) {
         return CreateHardLinkW(l.wstring().c_str(), t.wstring().c_str(), nullptr) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(folder);
    std::ofstream(other) << "not the journal\n";
    // Wine answers success for a symbolic link it does not make.
    if (!c.make(file, other) || (!fs::is_symlink(file) && !fs::exists(file))) {
      std::printf("%s cannot be made here (error %lu): not run\n", c.name, GetLastError());
      continue;
    }
    const std::string before = read(other);
    FileJournal j(folder.string());
    j.record("sessione 1 · Sessione aperta");
    EXPECT_FALSE(j.last_write_ok());
    EXPECT_EQ(read(other), before);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Under Wine a Unix symbolic link shows no reparse point: only the final path gives it away. The
// test runner makes one in the journal's place (tools/test.sh) and names its folder here.
TEST(JournalFileWin, RefusesALinkThatShowsNoReparsePoint) {
  const char* folder = std::getenv("KV_TEST_UNIX_LINK_FOLDER");
  if (!folder) GTEST_SKIP() << "no Unix link prepared (KV_TEST_UNIX_LINK_FOLDER)";
  const fs::path other = fs::path(folder).parent_path() / "other.txt";
  const std::string before = read(other);
  ASSERT_FALSE(before.empty());
  FileJournal j(folder);
  j.record("sessione 1 · Sessione aperta");
  EXPECT_FALSE(j.last_write_ok());
  EXPECT_FALSE(j.ready_to_read());
  EXPECT_EQ(read(other), before);
}

}  // namespace
}  // namespace kv
