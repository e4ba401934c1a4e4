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

}  // namespace kv::relay
