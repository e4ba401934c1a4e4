// The Win32 side of the system sample: read-only calls, each failure giving its field's
// "not available" value.
#include <windows.h>

#include "base/clock.h"
#include "base/handle_win.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_win.h"

// In ntdll (linked); the user-mode headers declare it only in the driver kit. Unlike
// GetVersionEx it reports the real build whatever the executable's manifest says.
extern "C" __declspec(dllimport) LONG WINAPI RtlGetVersion(RTL_OSVERSIONINFOW* info);

namespace kv::win32 {

namespace {

static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284);
static_assert(sizeof(MEMORYSTATUSEX) == 64);

std::uint64_t ticks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::uint64_t read_build() {
  RTL_OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (RtlGetVersion(reinterpret_cast<RTL_OSVERSIONINFOW*>(&info)) != 0) return 0;  // not STATUS_SUCCESS
  return info.dwBuildNumber;
}

}  // namespace

std::uint32_t query_spooler_state() {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return spooler_unreadable;
  const UniqueServiceHandle service(OpenServiceW(manager.get(), L"Spooler", SERVICE_QUERY_STATUS));
  if (!service) return spooler_unreadable;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return spooler_unreadable;
  return status.dwCurrentState;
}

SystemSample take_sample() {
  SystemSample s;

  FILETIME idle1{}, kernel1{}, user1{}, idle2{}, kernel2{}, user2{};
  const bool ok1 = GetSystemTimes(&idle1, &kernel1, &user1) != 0;
  Sleep(500);
  const bool ok2 = GetSystemTimes(&idle2, &kernel2, &user2) != 0;
  s.cpu_percent = compute_cpu_percent(ticks(idle1), ticks(kernel1), ticks(user1), ticks(idle2),
                                      ticks(kernel2), ticks(user2), ok1, ok2);

  s.build = read_build();

  MEMORYSTATUSEX mem{};
  mem.dwLength = sizeof(mem);
  if (GlobalMemoryStatusEx(&mem)) {
    s.ram_total_mib = mem.ullTotalPhys >> 20;
    s.ram_available_mib = mem.ullAvailPhys >> 20;
  }

  wchar_t windir[261];
  const UINT len = GetWindowsDirectoryW(windir, 261);
  ULARGE_INTEGER free_to_caller{}, total{};
  if (len >= 1 && len <= 260 && GetDiskFreeSpaceExW(windir, &free_to_caller, &total, nullptr)) {
    s.disk_total_mib = total.QuadPart >> 20;
    s.disk_free_mib = free_to_caller.QuadPart >> 20;
  }

  s.logical_processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  s.cpu_percent = cpu_percent_for_processors(s.cpu_percent, s.logical_processors);

  s.uptime_minutes = GetTickCount64() / 60000;
  s.spooler_state = query_spooler_state();
  s.sampled_at = unix_seconds_now();
  return s;
}

std::optional<PowerStatus> power_status() {
  SYSTEM_POWER_STATUS ps{};
  if (!GetSystemPowerStatus(&ps)) return std::nullopt;
  return PowerStatus{ps.ACLineStatus, ps.BatteryFlag, ps.BatteryLifePercent};
}

}  // namespace kv::win32
