// A stand-in for adb.exe or chrome.exe in the panel's system tests: copied under either name into
// a search location. Each run appends its arguments as one line to calls.txt beside it. As
// adb.exe it answers from adb-script.txt beside it: a line "list EXIT OUTPUT" for the listing and
// "map EXIT" for the mapping, where "\n" in OUTPUT is a line feed; a missing line exits 1.
#include <windows.h>

// After windows.h: it needs its types.
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/console.h"
#include "base/win_text_win.h"

namespace {

std::string own_path() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return kv::from_wide_lossy(std::wstring_view(buf, n));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += kv::from_wide_lossy(wargv[i]);
  }
  LocalFree(wargv);

  const std::string self = own_path();
  const std::string dir = self.substr(0, self.find_last_of('\\') + 1);
  std::ofstream(dir + "calls.txt", std::ios::app | std::ios::binary) << line << "\n";
  if (self.ends_with("chrome.exe")) return 0;

  const std::string verb = line.find("--list") != std::string::npos ? "list" : "map";
  std::ifstream script(dir + "adb-script.txt");
  for (std::string row; std::getline(script, row);) {
    std::istringstream words(row);
    std::string v;
    int code = 1;
    words >> v >> code;
    if (v != verb) continue;
    std::string output;
    std::getline(words, output);
    if (!output.empty() && output[0] == ' ') output.erase(0, 1);
    for (std::size_t p; (p = output.find("\\n")) != std::string::npos;) {
      output[p] = '\n';
      output.erase(p + 1, 1);
    }
    kv::write_stdout(output);
    return code;
  }
  return 1;
}
