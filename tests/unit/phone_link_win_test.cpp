// The real ToolHost under Wine: child processes by full path with captured output and exit
// code, arguments that arrive as given, and files told from directories.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "base/win_text_win.h"
#include "desktop/desktop_win.h"
#include "support/test_paths.h"

namespace kv {
namespace {

// The build tree's Linux path as Wine's Z: drive sees it.
std::string wine_path(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}

class ToolHostWin : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = from_wide_lossy(tmp) + "kv-tool-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryW(to_wide_lossy(dir_).c_str(), nullptr);
    adb_ = dir_ + "adb.exe";
    ASSERT_TRUE(
        CopyFileW(to_wide_lossy(kvtest::test_path("KV_TEST_FAKE_TOOL", wine_path(KV_FAKE_TOOL_EXE))).c_str(),
                  to_wide_lossy(adb_).c_str(), FALSE));
  }
  void TearDown() override {
    for (const char* f : {"adb.exe", "adb-script.txt", "calls.txt"})
      DeleteFileW(to_wide_lossy(dir_ + f).c_str());
    RemoveDirectoryW(to_wide_lossy(dir_ + "sub.exe").c_str());
    RemoveDirectoryW(to_wide_lossy(dir_).c_str());
  }
  void script(const std::string& text) { std::ofstream(dir_ + "adb-script.txt") << text; }
  std::string calls() {
    std::ifstream in(dir_ + "calls.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_, adb_;
};

TEST_F(ToolHostWin, CapturesOutputAndExitCode) {
  ToolHost& host = windows_tool_host();
  script("list 0 UsbFfs tcp:39381 tcp:39381\\nsecond line\nmap 3\n");
  CapturedRun r = host.run_captured(adb_, {"-d", "reverse", "--list"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.standard_output, "UsbFfs tcp:39381 tcp:39381\nsecond line");
  r = host.run_captured(adb_, {"-d", "reverse", "--no-rebind", "tcp:39381", "tcp:39381"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(calls(), "-d reverse --list\n-d reverse --no-rebind tcp:39381 tcp:39381\n");
}

TEST_F(ToolHostWin, ArgumentsArriveAsGiven) {
  ASSERT_TRUE(windows_tool_host().start_detached(adb_, {"two words", "say \"hi\"", "C:\\dir\\", ""}));
  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i, Sleep(50)) seen = calls();
  EXPECT_EQ(seen, "two words say \"hi\" C:\\dir\\ \n");
}

TEST_F(ToolHostWin, MissingProgramAndDirectories) {
  ToolHost& host = windows_tool_host();
  EXPECT_FALSE(host.run_captured(dir_ + "none.exe", {}).started);
  EXPECT_FALSE(host.start_detached(dir_ + "none.exe", {}));
  ASSERT_TRUE(CreateDirectoryW(to_wide_lossy(dir_ + "sub.exe").c_str(), nullptr));
  EXPECT_TRUE(host.is_file(adb_));
  EXPECT_FALSE(host.is_file(dir_ + "sub.exe"));
  EXPECT_FALSE(host.is_file(dir_ + "none.exe"));
}

}  // namespace
}  // namespace kv
