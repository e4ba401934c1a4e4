#include "base/win_handle.h"
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>

#include "host_stats.h"

ProcessStats process_stats() {
  ProcessStats s;
  const DWORD pid = GetCurrentProcessId();
  s.pid = pid;
  kv::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (snap) {
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL ok = Thread32First(snap.get(), &t); ok; ok = Thread32Next(snap.get(), &t))
      if (t.th32OwnerProcessID == pid) ++s.threads;
  }
  DWORD handles = 0;
  // The snapshot handle is still open here: one fewer is the process's own count.
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) s.handles = handles - 1;
  // The working set: Wine leaves the private-bytes figure at zero.
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m)) s.memory_kib = m.WorkingSetSize / 1024;
  return s;
}
