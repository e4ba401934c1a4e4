// Probing this computer: the read-only sample, the print spooler, the power state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "desk/system_sample.h"

namespace kv {

// The three fields of GetSystemPowerStatus that the power request reads.
struct PowerStatus {
  std::uint8_t ac_line_status = 255;        // 0 offline, 1 online, 255 unknown
  std::uint8_t battery_flag = 255;          // 128 = no system battery, 255 unknown
  std::uint8_t battery_life_percent = 255;  // 0-100, 255 = no reading
  bool operator==(const PowerStatus&) const = default;
};

// Every call may block (a sample takes half a second), so none is made on the panel's window thread.
class SystemDesk {
 public:
  virtual ~SystemDesk() = default;
  // One read-only sample of the computer; takes about 0.5 s and never fails.
  virtual SystemSample take_sample() = 0;
  // The print spooler's Service Control Manager state, a SpoolerState (spooler_unreadable when it
  // cannot be read).
  virtual std::uint32_t query_spooler_state() = 0;
  // Nothing when the power status cannot be read.
  virtual std::optional<PowerStatus> power_status() = 0;
  // Starts the print spooler elevated and watches it; returns the reply word (see
  // diagnostics/spooler.h).
  virtual std::string start_print_spooler() = 0;
};

}  // namespace kv
