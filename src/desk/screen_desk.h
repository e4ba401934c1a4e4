// The screen side of this computer: its monitors, input injection, and the thread that runs a
// screen session's windows.
#pragma once
#include <memory>
#include <span>
#include <vector>

#include "desk/screen_records.h"

namespace kv {

class ScreenSession;  // screen/screen.h; the desk only hands it to the thread it starts

enum class InputSent { all, refused };
enum class ThreadStart { started, refused };

class ScreenDesk {
 public:
  virtual ~ScreenDesk() = default;
  // The monitors, ordered left to right, then top to bottom; empty when they cannot be read.
  virtual std::vector<MonitorInfo> enumerate_monitors() = 0;
  // One SendInput call with every record; all only when every record was inserted.
  virtual InputSent send_input(std::span<const InputRecord> records) = 0;
  // Starts the session's screen thread (consent, monitor choice and banner on the sharing side,
  // the viewer on the viewing side), which keeps its own reference and ends once the session is
  // closed. Must not block: the session loop calls it. Refused when no thread can run it; the
  // caller then ends the session (open_screen_thread in screen/screen.h).
  virtual ThreadStart start_screen_thread(std::shared_ptr<ScreenSession> session) = 0;
};

}  // namespace kv
