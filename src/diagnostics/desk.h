// The desk: everything the portable protocol code needs from the local computer and its user.
// Protocol code is handed a Desk and never calls the system itself; the Windows build passes
// windows_desk(), tests pass a fake that answers from a script.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/system_sample.h"
#include "screen/input.h"

namespace kv {

class ScreenSession;

// The three fields of GetSystemPowerStatus that the power request reads.
struct PowerStatus {
  std::uint8_t ac_line_status = 255;        // 0 offline, 1 online, 255 unknown
  std::uint8_t battery_flag = 255;          // 128 = no system battery, 255 unknown
  std::uint8_t battery_life_percent = 255;  // 0-100, 255 = no reading
  bool operator==(const PowerStatus&) const = default;
};

// Every method may block (a question waits for the user, a sample for half a second), so none is
// ever called on the panel's window thread. Implementations must allow calls from several threads.
class Desk {
 public:
  virtual ~Desk() = default;
  // A modal Yes/No question about a remote request; true only for an explicit Yes.
  virtual bool ask_remote_consent(const std::string& text) = 0;
  // A modal warning with a single OK button.
  virtual void show_warning(const std::string& text) = 0;
  // One read-only sample of the computer; takes about 0.5 s and never fails.
  virtual SystemSample take_sample() = 0;
  // The print spooler's Service Control Manager state, a SpoolerState (spooler_unreadable when it
  // cannot be read).
  virtual std::uint32_t query_spooler_state() = 0;
  // Nothing when the power status cannot be read.
  virtual std::optional<PowerStatus> power_status() = 0;
  // Starts the print spooler elevated and watches it; returns the reply word (see spooler.h).
  virtual std::string start_print_spooler() = 0;

  // The screen side. The defaults are a desk without a screen: no monitors, no input, and a
  // screen session that ends at once as unavailable.
  //
  // The monitors, ordered by order_monitors; empty when they cannot be read.
  virtual std::vector<MonitorInfo> enumerate_monitors() { return {}; }
  // One SendInput call with every record; true only when all were inserted.
  virtual bool send_input(std::span<const InputRecord>) { return false; }
  // Starts the session's screen thread (consent, monitor choice and banner on the sharing side,
  // the viewer on the viewing side), which keeps its own reference and ends once the session is
  // closed. Must not block: the session loop calls it.
  virtual void start_screen_thread(std::shared_ptr<ScreenSession> session);
};

// A desk with nobody at it: every question is refused and nothing can be read. For processes
// that serve commands without a user interface.
class RefusingDesk final : public Desk {
 public:
  bool ask_remote_consent(const std::string&) override { return false; }
  void show_warning(const std::string&) override {}
  SystemSample take_sample() override { return {}; }
  std::uint32_t query_spooler_state() override { return 0; }
  std::optional<PowerStatus> power_status() override { return std::nullopt; }
  std::string start_print_spooler() override { return "NOT_CONFIRMED"; }
};

// The real Win32 desk. Defined only in the Windows build.
Desk& windows_desk();

// The Win32 operations behind windows_desk(), for Windows-only code (panel, start-up) that has no
// Desk at hand. Defined only in the Windows build.
namespace win32 {
SystemSample take_sample();
std::uint32_t query_spooler_state();
std::optional<PowerStatus> power_status();
bool ask_remote_consent(const std::string& text);
void show_warning(const std::string& text);
std::string start_print_spooler();
}  // namespace win32

}  // namespace kv
