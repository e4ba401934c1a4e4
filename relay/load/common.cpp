#include "common.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "base/random.h"

namespace kv::relay::load {

std::vector<std::uint8_t> g_pattern;

void init_pattern() {
  g_pattern.resize(pattern_len + io_chunk);
  kv::random_bytes(std::span<std::uint8_t>(g_pattern.data(), pattern_len));
  for (std::size_t i = pattern_len; i < g_pattern.size(); ++i) g_pattern[i] = g_pattern[i - pattern_len];
}

double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "relay-load: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool write_full(int fd, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_full(int fd, void* p, std::size_t n) {
  auto* b = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    ssize_t r = ::read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::array<std::uint8_t, 4> g_source_base = {127, 0, 0, 2};

CpuTimes read_cpu_times() {
  CpuTimes t;
  std::ifstream f("/proc/stat");
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (std::string line; std::getline(f, line);) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; the total line "cpu " is skipped.
    if (!line.starts_with("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
      continue;
    std::istringstream in(line.substr(3));
    std::size_t n = 0;
    double v[8] = {};
    in >> n;
    for (double& x : v) in >> x;
    if (!in) continue;
    if (t.busy.size() <= n) {
      t.busy.resize(n + 1);
      t.idle.resize(n + 1);
    }
    t.idle[n] = (v[3] + v[4]) / tick;
    t.busy[n] = (v[0] + v[1] + v[2] + v[5] + v[6] + v[7]) / tick;
  }
  return t;
}

double busy_between(const CpuTimes& a, const CpuTimes& b, const std::vector<int>& cpus) {
  double sum = 0;
  for (int c : cpus) {
    const auto i = static_cast<std::size_t>(c);
    if (i < a.busy.size() && i < b.busy.size()) sum += b.busy[i] - a.busy[i];
  }
  return sum;
}

double free_cores(const std::vector<int>& cpus, double seconds) {
  const CpuTimes a = read_cpu_times();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const CpuTimes b = read_cpu_times();
  double free = 0;
  for (int c : cpus) {
    const auto i = static_cast<std::size_t>(c);
    if (i >= a.idle.size() || i >= b.idle.size()) continue;
    const double idle = b.idle[i] - a.idle[i], busy = b.busy[i] - a.busy[i];
    if (idle + busy > 0) free += idle / (idle + busy);
  }
  return free;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace kv::relay::load
