// The real desk: the Win32 implementations behind the Desk interface.
#include <windows.h>

#include <memory>

#include "base/handle_win.h"
#include "diagnostics/desk.h"
#include "screen/screen.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"

namespace kv {

namespace win32 {

std::optional<PowerStatus> power_status() {
  SYSTEM_POWER_STATUS ps{};
  if (!GetSystemPowerStatus(&ps)) return std::nullopt;
  return PowerStatus{ps.ACLineStatus, ps.BatteryFlag, ps.BatteryLifePercent};
}

}  // namespace win32

namespace {

DWORD WINAPI screen_thread_main(void* arg) {
  std::unique_ptr<std::shared_ptr<ScreenSession>> session(static_cast<std::shared_ptr<ScreenSession>*>(arg));
  win32::run_screen_thread(std::move(*session));
  return 0;
}

// Stateless: every call goes straight to the system, so one instance serves all threads.
class WindowsDesk final : public Desk {
 public:
  bool ask_remote_consent(const std::string& text) override { return win32::ask_remote_consent(text); }
  void show_warning(const std::string& text) override { win32::show_warning(text); }
  SystemSample take_sample() override { return win32::take_sample(); }
  std::uint32_t query_spooler_state() override { return win32::query_spooler_state(); }
  std::optional<PowerStatus> power_status() override { return win32::power_status(); }
  std::string start_print_spooler() override { return win32::start_print_spooler(); }
  std::vector<MonitorInfo> enumerate_monitors() override { return win32::enumerate_monitors(); }
  bool send_input(std::span<const InputRecord> records) override { return win32::send_input(records); }
  // The thread owns its reference and ends once the session is closed. One the system refuses to
  // start ends the session as unavailable rather than the program.
  void start_screen_thread(std::shared_ptr<ScreenSession> session) override {
    auto* arg = new std::shared_ptr<ScreenSession>(session);
    UniqueHandle thread(CreateThread(nullptr, 0, screen_thread_main, arg, 0, nullptr));
    if (!thread) {
      delete arg;
      close_screen(*session, screen_unavailable_reason(screen_unavailable_error));
    }
  }
};

}  // namespace

Desk& windows_desk() {
  static WindowsDesk desk;
  return desk;
}

}  // namespace kv
