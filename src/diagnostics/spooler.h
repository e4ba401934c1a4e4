// Starting the print spooler on the user's behalf: an elevated "sc.exe start Spooler", after which
// only the service state decides the answer. The logic is portable over four small operations so
// that every branch can be tested without Windows.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "desk/system_sample.h"

namespace kv {

inline constexpr int spooler_polls = 30;
inline constexpr std::uint32_t spooler_poll_ms = 300;

class SpoolerOps {
 public:
  virtual ~SpoolerOps() = default;
  // The system directory as UTF-8. not_found when it cannot be read or its length is not 1 to 511
  // UTF-16 units; invalid_data when it is not valid UTF-16.
  virtual Result<std::string> system_directory() = 0;
  // Same contract as SystemDesk::query_spooler_state.
  virtual std::uint32_t query_spooler_state() = 0;
  // ShellExecuteW(no owner, "runas", file, params, dir, SW_SHOWNORMAL); its result as an integer
  // (32 or less means the launch failed or the elevation was refused).
  virtual std::int64_t shell_execute_runas(const std::string& file, const std::string& params,
                                           const std::string& dir) = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

// Reply words: "STATE_CHANGED" (directory unreadable, or the spooler no longer stopped),
// "UNAVAILABLE" (directory not valid UTF-16), "NOT_CONFIRMED" (launch refused or failed),
// "PRINT_STARTED" (seen running), "UNVERIFIED" (not seen running within 30 x 300 ms).
std::string start_print_spooler(SpoolerOps& ops);

}  // namespace kv
