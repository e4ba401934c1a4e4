// One read-only sample of the local Windows computer: ten unsigned 64-bit values in a fixed
// order, which is also the order of the WINDOWS reply and of the summary hand-over.
#pragma once
#include <array>
#include <cstdint>

namespace kv {

// The print spooler's Service Control Manager states (SERVICE_STOPPED .. SERVICE_PAUSED), as
// query_spooler_state returns them and the sample carries them; 0 means not readable.
enum SpoolerState : std::uint32_t {
  spooler_unreadable = 0,
  spooler_stopped = 1,
  spooler_start_pending = 2,
  spooler_stop_pending = 3,
  spooler_running = 4,
  spooler_continue_pending = 5,
  spooler_pause_pending = 6,
  spooler_paused = 7,
};

struct SystemSample {
  std::uint64_t build = 0;               // Windows build number; 0 = not available
  std::uint64_t logical_processors = 0;  // all processor groups; 0 = n.a.
  std::uint64_t cpu_percent = 101;       // 0-100 over the 0.5 s window; 101 = n.a.
  std::uint64_t ram_total_mib = 0;
  std::uint64_t ram_available_mib = 0;
  std::uint64_t disk_total_mib = 0;  // volume holding the Windows directory
  std::uint64_t disk_free_mib = 0;   // free to the calling user
  std::uint64_t uptime_minutes = 0;
  std::uint64_t spooler_state = 0;  // a SpoolerState
  std::uint64_t sampled_at = 0;     // Unix seconds, UTC

  static constexpr std::size_t field_count = 10;
  // Fields in their fixed order (index 0 is field 1).
  std::array<std::uint64_t, field_count> fields() const {
    return {build,          logical_processors, cpu_percent,    ram_total_mib, ram_available_mib,
            disk_total_mib, disk_free_mib,      uptime_minutes, spooler_state, sampled_at};
  }
  static SystemSample from_fields(const std::array<std::uint64_t, field_count>& f) {
    return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
  }
  bool operator==(const SystemSample&) const = default;
};

}  // namespace kv
