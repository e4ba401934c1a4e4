/*
 * Gathers the process's own figures from /proc and, for the heap, from glibc's mallinfo2.
 */
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host_stats.h"

namespace {
std::uint64_t entries(const char* dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  // A directory that cannot be read ends the loop through ec, without throwing.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}
}  // namespace

ProcessStats process_stats() {
  ProcessStats s;
  s.pid = static_cast<std::uint64_t>(::getpid());
  s.threads = entries("/proc/self/task");
  // The directory iterator's own descriptor is counted once.
  const std::uint64_t fds = entries("/proc/self/fd");
  s.handles = fds > 0 ? fds - 1 : 0;
  std::ifstream status("/proc/self/status");
  // stoull skips the padding and stops before the "kB" unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) s.memory_kib = std::stoull(line.substr(6));
  const struct mallinfo2 mi = mallinfo2();
  // hblkhd adds the blocks mapped with mmap, which uordblks leaves out.
  s.heap_kib = (mi.uordblks + mi.hblkhd) / 1024;
  return s;
}
