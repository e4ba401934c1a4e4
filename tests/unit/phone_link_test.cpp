#include "desktop/phone_link.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kv {
namespace {

// A system made of a few variables and files; runs are answered from a queue and recorded.
class FakeHost final : public ToolHost {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::set<std::string> files;
  std::vector<CapturedRun> answers;
  std::vector<std::string> runs;  // program and arguments, space-separated
  bool start_ok = true;
  std::vector<std::string> started, warnings;

  std::optional<std::string> env(std::string_view name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  bool is_file(const std::string& path) override { return files.contains(path); }
  CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args) override {
    runs.push_back(joined(program, args));
    if (answers.empty()) return {};
    CapturedRun r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
  bool start_detached(const std::string& program, const std::vector<std::string>& args) override {
    started.push_back(joined(program, args));
    return start_ok;
  }
  void show_warning(const std::string& text) override { warnings.push_back(text); }

 private:
  static std::string joined(const std::string& p, const std::vector<std::string>& args) {
    std::string s = p;
    for (const auto& a : args) s += " " + a;
    return s;
  }
};

const std::string sdk_adb = "C:\\Users\\u\\AppData\\Local\\Android\\Sdk\\platform-tools\\adb.exe";
const std::string home_adb = "D:\\android\\platform-tools\\adb.exe";

TEST(PhoneLink, AdbSearchOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::set<std::string> files;
    std::optional<std::string> found;
  } cases[] = {
      {"SDK under LOCALAPPDATA first",
       {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"ANDROID_HOME", "D:\\android"}},
       {sdk_adb, home_adb},
       sdk_adb},
      // A directory named adb.exe is no file: the entry is skipped.
      {"ANDROID_HOME next",
       {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"ANDROID_HOME", "D:\\android\\"}},
       {home_adb},
       home_adb},
      {"PATH last, first absolute directory holding it",
       {{"ANDROID_HOME", "D:\\nothing"}, {"PATH", "tools;;C:\\bin;C:\\tools\\;E:\\adb"}},
       {"tools\\adb.exe", "C:\\tools\\adb.exe", "E:\\adb\\adb.exe"},
       "C:\\tools\\adb.exe"},
      {"relative ANDROID_HOME is ignored",
       {{"ANDROID_HOME", "android"}},
       {"android\\platform-tools\\adb.exe"},
       {}},
      {"nothing set", {}, {sdk_adb}, {}},
      {"PATH without it", {{"PATH", "C:\\bin;C:\\Windows"}}, {"C:\\bin\\fastboot.exe"}, {}},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.vars = c.vars;
    h.files = c.files;
    EXPECT_EQ(find_adb(h), c.found) << c.name;
  }
}

TEST(PhoneLink, ListingMatchesOnlyTheLastTwoWords) {
  struct Case {
    const char* output;
    bool match;
  } cases[] = {
      {"UsbFfs tcp:39381 tcp:39381\n", true},
      {"host-19 tcp:39381 tcp:39381\r\n", true},
      {"tcp:5000 tcp:5000\nemulator tcp:39381   tcp:39381", true},
      {"tcp:39381 tcp:39381", true},  // what comes before the two words is not examined
      {"UsbFfs tcp:39381 tcp:39382\n", false},
      {"UsbFfs tcp:39382 tcp:39381\n", false},
      {"UsbFfs tcp:39381 tcp:39381 extra\n", false},
      {"tcp:39381\ntcp:39381\n", false},  // the words must share a line
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reverse_listing_has_mapping(c.output), c.match) << c.output;
}

// The texts and adb arguments made from the bridge's ports, as the person and adb read them.
TEST(PhoneLink, TextsNameTheBridgePorts) {
  const struct {
    std::string got, expected;
  } cases[] = {
      {text_usb_failed(), "USB non disponibile. Controlla il cavo e la porta 39381."},
      {text_chrome_missing(), "Apri http://127.0.0.1:39380/ in Google Chrome."},
      {chrome_app_argument(), "--app=http://127.0.0.1:39380/"},
      {adb_reverse_port(), "tcp:39381"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(PhoneLink, LinkUsbResults) {
  struct Case {
    const char* name;
    std::vector<CapturedRun> answers;
    std::string text;
    std::size_t runs;
  } cases[] = {
      {"mapping already there", {{true, 0, "UsbFfs tcp:39381 tcp:39381\n"}}, std::string(text_usb_ready), 1},
      {"mapping made",
       {{true, 0, "UsbFfs tcp:8080 tcp:8080\n"}, {true, 0, ""}},
       std::string(text_usb_ready),
       2},
      {"no device or not authorised", {{true, 1, ""}}, std::string(text_adb_unauthorised), 1},
      {"listing cannot start", {{false, 0, ""}}, std::string(text_adb_unauthorised), 1},
      {"mapping refused", {{true, 0, ""}, {true, 1, ""}}, text_usb_failed(), 2},
      {"mapping cannot start", {{true, 0, ""}, {false, 0, ""}}, text_usb_failed(), 2},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.vars = {{"PATH", "C:\\pt"}};
    h.files = {"C:\\pt\\adb.exe"};
    h.answers = c.answers;
    EXPECT_EQ(link_usb(h), c.text) << c.name;
    ASSERT_EQ(h.runs.size(), c.runs) << c.name;
    EXPECT_EQ(h.runs[0], "C:\\pt\\adb.exe -d reverse --list") << c.name;
    if (c.runs == 2) {
      EXPECT_EQ(h.runs[1], "C:\\pt\\adb.exe -d reverse --no-rebind tcp:39381 tcp:39381") << c.name;
    }
  }

  FakeHost none;
  EXPECT_EQ(link_usb(none), text_adb_missing);
  EXPECT_TRUE(none.runs.empty());
}

TEST(PhoneLink, BrowserLaunch) {
  const std::string tail = "\\Google\\Chrome\\Application\\chrome.exe";
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::set<std::string> files;
    std::string started;  // empty: none
  } cases[] = {
      {"Program Files first",
       {{"ProgramFiles", "C:\\PF"}, {"ProgramFiles(x86)", "C:\\PF86"}},
       {"C:\\PF" + tail, "C:\\PF86" + tail},
       "C:\\PF" + tail},
      {"the 32-bit folder next",
       {{"ProgramFiles", "C:\\PF"}, {"ProgramFiles(x86)", "C:\\PF86"}},
       {"C:\\PF86" + tail},
       "C:\\PF86" + tail},
      {"per-user install third", {{"LOCALAPPDATA", "C:\\U\\L"}}, {"C:\\U\\L" + tail}, "C:\\U\\L" + tail},
      {"relative ProgramFiles is ignored",
       {{"ProgramFiles", "PF"}, {"LOCALAPPDATA", "C:\\U\\L"}},
       {"PF" + tail, "C:\\U\\L" + tail},
       "C:\\U\\L" + tail},
      {"none", {{"ProgramFiles", "C:\\PF"}}, {}, ""},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.vars = c.vars;
    h.files = c.files;
    open_browser(h);
    if (c.started.empty()) {
      EXPECT_TRUE(h.started.empty()) << c.name;
      EXPECT_EQ(h.warnings, std::vector<std::string>{text_chrome_missing()}) << c.name;
    } else {
      EXPECT_EQ(h.started, std::vector<std::string>{c.started + " --app=http://127.0.0.1:39380/"}) << c.name;
      EXPECT_TRUE(h.warnings.empty()) << c.name;
    }
  }

  FakeHost failing;
  failing.vars = {{"ProgramFiles", "C:\\PF"}};
  failing.files = {"C:\\PF" + tail};
  failing.start_ok = false;
  open_browser(failing);
  EXPECT_EQ(failing.warnings, std::vector<std::string>{std::string(text_chrome_failed)});
}

TEST(PhoneLink, CommandLineQuoting) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-d", "reverse", "--list"}, "\"C:\\a b\\adb.exe\" -d reverse --list"},
      {{""}, "\"C:\\a b\\adb.exe\" \"\""},
      {{"two words"}, "\"C:\\a b\\adb.exe\" \"two words\""},
      {{"say \"hi\""}, "\"C:\\a b\\adb.exe\" \"say \\\"hi\\\"\""},
      {{"C:\\dir with space\\"}, "\"C:\\a b\\adb.exe\" \"C:\\dir with space\\\\\""},
      {{"a\\\\\"b c"}, "\"C:\\a b\\adb.exe\" \"a\\\\\\\\\\\"b c\""},
      {{"C:\\plain\\path"}, "\"C:\\a b\\adb.exe\" C:\\plain\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line("C:\\a b\\adb.exe", c.args), c.line) << c.line;
}

}  // namespace
}  // namespace kv
