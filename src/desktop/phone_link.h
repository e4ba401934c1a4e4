// The phone link over USB (adb reverse of the bridge's phone port) and the Chrome launch on the bridge's PC
// page. The decisions are here and platform-free; the system they ask (environment, files,
// child processes, the warning box) is a ToolHost, which phone_link_win.cpp makes real.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/bridge_state.h"

namespace kv {

constexpr std::string_view text_adb_missing = "Installa Android Platform Tools e aggiungi adb al PATH.";
constexpr std::string_view text_adb_unauthorised = "Sblocca Android e autorizza il debug USB. Riprova.";
constexpr std::string_view text_usb_ready = "USB pronto. Apri Kestrovaline su Android e inserisci il codice.";
constexpr std::string_view text_chrome_failed = "Impossibile aprire Chrome.";
// The texts and arguments that name the bridge's ports (state/bridge_state.h).
std::string text_usb_failed();      // "USB non disponibile. Controlla il cavo e la porta 39381."
std::string text_chrome_missing();  // "Apri http://127.0.0.1:39380/ in Google Chrome."
std::string chrome_app_argument();  // "--app=http://127.0.0.1:39380/"
std::string adb_reverse_port();     // "tcp:39381", the same on the phone and on this computer

struct ToolLocation {
  std::string_view variable;
  std::string_view relative_path;
};

// Searched in this order; for adb, each directory of PATH follows.
constexpr ToolLocation adb_locations[] = {
    {"LOCALAPPDATA", "Android\\Sdk\\platform-tools\\adb.exe"},
    {"ANDROID_HOME", "platform-tools\\adb.exe"},
};
constexpr ToolLocation chrome_locations[] = {
    {"ProgramFiles", "Google\\Chrome\\Application\\chrome.exe"},
    {"ProgramFiles(x86)", "Google\\Chrome\\Application\\chrome.exe"},
    {"LOCALAPPDATA", "Google\\Chrome\\Application\\chrome.exe"},
};

struct CapturedRun {
  bool started = false;
  std::uint32_t exit_code = 0;
  std::string standard_output;
};

class ToolHost {
 public:
  virtual ~ToolHost() = default;
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // An existing file, not a directory.
  virtual bool is_file(const std::string& path) = 0;
  // Runs without a console window, standard input empty, both output streams captured, and waits.
  virtual CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args) = 0;
  // Starts without waiting; false when the start failed.
  virtual bool start_detached(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual void show_warning(const std::string& text) = 0;
};

// Windows path rules, whatever the build: drive-and-root or UNC is absolute; joining adds one
// backslash unless the directory already ends in a separator.
bool windows_path_is_absolute(std::string_view path);
std::string windows_path_join(std::string_view dir, std::string_view name);

// The variable is set, its value joined with the relative path is absolute and names a file.
std::optional<std::string> find_tool(ToolHost& host, const ToolLocation& where);
std::optional<std::string> find_adb(ToolHost& host);
std::optional<std::string> find_chrome(ToolHost& host);

// Some line of `adb reverse --list` ends in the two words adb_reverse_port() adb_reverse_port().
bool reverse_listing_has_mapping(std::string_view output);

// One of the four result texts above.
std::string link_usb(ToolHost& host);
// Starts Chrome on the PC page, or shows one of the two warnings.
void open_browser(ToolHost& host);

// The command line CreateProcessW is given: each argument quoted where needed, so that the
// child's CommandLineToArgvW reads back exactly these arguments.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kv
