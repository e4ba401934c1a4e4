// The real desk: the Win32 implementations behind the Desk interface.
#include <windows.h>

#include "diagnostics/desk.h"

namespace kv {

namespace win32 {

std::optional<PowerStatus> power_status() {
  SYSTEM_POWER_STATUS ps{};
  if (!GetSystemPowerStatus(&ps)) return std::nullopt;
  return PowerStatus{ps.ACLineStatus, ps.BatteryFlag, ps.BatteryLifePercent};
}

}  // namespace win32

namespace {

// Stateless: every call goes straight to the system, so one instance serves all threads.
class WindowsDesk final : public Desk {
 public:
  bool ask_remote_consent(const std::string& text) override { return win32::ask_remote_consent(text); }
  void show_warning(const std::string& text) override { win32::show_warning(text); }
  SystemSample take_sample() override { return win32::take_sample(); }
  std::uint32_t query_spooler_state() override { return win32::query_spooler_state(); }
  std::optional<PowerStatus> power_status() override { return win32::power_status(); }
  std::string start_print_spooler() override { return win32::start_print_spooler(); }
};

}  // namespace

Desk& windows_desk() {
  static WindowsDesk desk;
  return desk;
}

}  // namespace kv
