// What a test host reports about its own process, so that fault and soak scripts can see threads,
// handles and memory come back after each session (the same figures natively and under Wine).
#pragma once
#include <cstdint>

struct ProcessStats {
  std::uint64_t pid = 0;
  std::uint64_t threads = 0;
  std::uint64_t handles = 0;     // open descriptors natively, the handle count on Windows
  std::uint64_t memory_kib = 0;  // the resident set (the working set on Windows)
  // Bytes the program holds in its allocator's heaps: what a leak of ours would grow, apart from
  // pages the runtime maps or touches on its own.
  std::uint64_t heap_kib = 0;
};

ProcessStats process_stats();
