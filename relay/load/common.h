// What every part of the relay load driver shares: the data pattern, pipe I/O between the driver
// and its worker processes, and the arithmetic of the report.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/u128.h"

namespace kv::relay::load {

using SteadyClock = std::chrono::steady_clock;
using kv::u128;

inline constexpr std::size_t pattern_len = 65521;  // prime, so chunk boundaries wander over it
inline constexpr std::size_t io_chunk = 64 * 1024;
inline constexpr int source_addresses = 16;     // clients bind 127.0.0.2 .. 127.0.0.17
inline constexpr int phase_timeout_ms = 20000;  // no progress for this long ends a phase as failed

// The data every end sends: byte i of a stream is pattern[i % pattern_len]. Extended by a chunk
// so that any chunk starting inside the period is one contiguous slice.
extern std::vector<std::uint8_t> g_pattern;
void init_pattern();

double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b);
double mib(std::uint64_t bytes);
[[noreturn]] void die(const char* what);
bool write_full(int fd, const void* p, std::size_t n);
bool read_full(int fd, void* p, std::size_t n);
double percentile(std::vector<double> v, double p);

// The first of the source_addresses the clients bind, in network order (127.0.0.2 unless the
// command line names others); set before the worker processes start.
extern std::array<std::uint8_t, 4> g_source_base;

// Seconds each CPU has spent busy (everything but idle and iowait) and idle since boot, from
// /proc/stat, indexed by CPU number; empty when it cannot be read.
struct CpuTimes {
  std::vector<double> busy, idle;
};
CpuTimes read_cpu_times();
// Busy seconds of `cpus` between two readings.
double busy_between(const CpuTimes& a, const CpuTimes& b, const std::vector<int>& cpus);
// How many of `cpus` are free, in cores' worth: the sum of their idle shares over `seconds`.
double free_cores(const std::vector<int>& cpus, double seconds);

template <class T>
bool write_vec(int fd, const std::vector<T>& v) {
  std::uint64_t n = v.size();
  return write_full(fd, &n, sizeof n) && write_full(fd, v.data(), n * sizeof(T));
}

template <class T>
bool read_vec(int fd, std::vector<T>& v) {
  std::uint64_t n = 0;
  if (!read_full(fd, &n, sizeof n)) return false;
  v.resize(n);
  return read_full(fd, v.data(), n * sizeof(T));
}

}  // namespace kv::relay::load
