#include "base/handle_win.h"
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "host_stats.h"

namespace {
// The system's handle table (information class 16), for where the process's own count reads 0.
struct HandleEntry {
  ULONG owner_pid;
  BYTE object_type;
  BYTE flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

std::uint64_t handles_in_system_table(DWORD pid) {
  std::vector<unsigned char> buf(1 << 16);
  for (int tries = 0; tries < 8; ++tries) {
    ULONG needed = 0;
    const NTSTATUS st = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buf.data(),
                                                 static_cast<ULONG>(buf.size()), &needed);
    if (st == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
      buf.resize(std::max<std::size_t>(buf.size() * 2, needed + 4096));
      continue;
    }
    if (st < 0) return 0;
    const auto* table = reinterpret_cast<const HandleTable*>(buf.data());
    std::uint64_t n = 0;
    for (ULONG i = 0; i < table->count; ++i)
      if (table->entries[i].owner_pid == pid) ++n;
    return n;
  }
  return 0;
}

// Busy bytes in every heap of the process (the C runtime's included), walked entry by entry.
std::uint64_t heap_busy_bytes() {
  std::vector<HANDLE> heaps(64);
  DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (n > heaps.size()) {
    heaps.resize(n);
    n = GetProcessHeaps(n, heaps.data());
  }
  std::uint64_t busy = 0;
  for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}
}  // namespace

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
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0)
    handles = static_cast<DWORD>(handles_in_system_table(pid));
  if (handles > 0) s.handles = handles - 1;
  // The working set: Wine leaves the private-bytes figure at zero.
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m)) s.memory_kib = m.WorkingSetSize / 1024;
  s.heap_kib = heap_busy_bytes() / 1024;
  return s;
}
