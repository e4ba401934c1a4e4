#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>

#include "base/journal.h"
#include "base/journal_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The journal file spoilt the ways the session file can be: each is refused without writing
// anything anywhere, and without blocking.
TEST(JournalFilePosix, RefusesWhatTheSessionFileRefuses) {
  const fs::path dir =
      fs::temp_directory_path() / ("kv-journal-posix-" + std::to_string(std::random_device{}()));
  const fs::path folder = dir / "Kestrovaline";
  const fs::path file = folder / std::string(journal_file_name);
  const fs::path other = dir / "other.txt";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"a link to another file", [&] { fs::create_symlink(other, file); }},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a second name of another file", [&] { fs::create_hard_link(other, file); }},
      {"a file others can write",
       [&] {
         std::ofstream(file) << "x\n";
         ::chmod(file.c_str(), 0666);
       }},
      {"the folder is a link",
       [&] {
         fs::remove_all(folder);
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", folder);
       }},
      {"the folder is open to others", [&] { ::chmod(folder.c_str(), 0777); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::ofstream(other) << "not the journal\n";
    c.spoil();
    const std::string before = read(other);
    FileJournal j(folder.string());
    auto done = std::async(std::launch::async, [&] {
      j.record("sessione 1 · Sessione aperta");
      return j.last_write_ok();
    });
    if (done.wait_for(3s) != std::future_status::ready) {
      ADD_FAILURE() << "the journal blocked";
      const int r = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
      if (r >= 0) ::close(r);
    }
    EXPECT_FALSE(done.get());
    EXPECT_EQ(read(other), before);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / std::string(journal_file_name)));
  }
  fs::remove_all(dir);
}

// The offset is the zone's own on that day, summer time included (a POSIX rule, so no zone files
// are needed).
TEST(JournalFilePosix, LocalTimeFollowsTheZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  EXPECT_EQ(format_local_time(local_time_of(1768478400)), "2026-01-15 13:00:00 +01:00");
  EXPECT_EQ(format_local_time(local_time_of(1782907200)), "2026-07-01 14:00:00 +02:00");
  ::setenv("TZ", "<-0330>3:30", 1);
  ::tzset();
  EXPECT_EQ(format_local_time(local_time_of(1798761598)), "2026-12-31 20:29:58 -03:30");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace kv
