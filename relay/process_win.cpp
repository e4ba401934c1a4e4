/*
 * Passes console control events to the relay's stop callback and counts the cores this process may
 * run on.
 */
#include <windows.h>

#include "process.h"

namespace kv::relay {

namespace {
void (*g_on_stop)() = nullptr;
BOOL WINAPI on_console_event(DWORD) {
  if (g_on_stop) g_on_stop();
  return TRUE;
}
}  // namespace

void install_stop_handler(void (*on_stop)()) {
  g_on_stop = on_stop;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Winsock has no per-process descriptor limit to raise.
std::uint64_t raise_open_file_limit() { return 0; }

std::size_t usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  std::size_t n = 0;
  // Each step clears the lowest set bit: 0b1011 becomes 0b1010, 0b1000, then 0, giving 3.
  for (; process; process &= process - 1) ++n;
  return n;
}

}  // namespace kv::relay
