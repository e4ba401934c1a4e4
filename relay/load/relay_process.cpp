/*
 * Spawns the relay executable on a loopback port and reads process and kernel figures out of
 * /proc. start_relay passes port 0 and a port file on the command line, then polls that file until
 * the port appears, so the Relay it returns carries a usable address and pid. For a given CPU list
 * it narrows the driver's own affinity around the spawn, because a child inherits it. read_proc is
 * the source for print_proc, and a process that cannot be read yields nothing instead of an error.
 */
#include "relay_process.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common.h"

extern char** environ;

namespace kv::relay::load {

// Takes memory from status and CPU time from stat. A process that has gone, or a pid of -1, gives
// nullopt.
std::optional<ProcStats> read_proc(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  ProcStats s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) s.rss_kib = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) s.hwm_kib = std::atol(line.c_str() + 6);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so the split starts
  // after the last one.
  auto close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> f;
  // Skipping ") " makes f[0] field 3, so field n is f[n - 3]: utime is f[11] and stime f[12],
  // which is why 13 entries are needed.
  std::size_t pos = close_paren + 2;
  while (pos < all.size()) {
    auto sp = all.find(' ', pos);
    if (sp == std::string::npos) sp = all.size();
    f.push_back(all.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (f.size() < 13) return std::nullopt;
  // Both times are in clock ticks: at 100 ticks a second, 250 + 50 ticks are 3.0 s.
  double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.cpu_seconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
  return s;
}

// An empty list makes an empty mask, which the kernel refuses, so callers must check for that
// first, as start_relay does.
void run_on_cpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) die("sched_setaffinity");
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

Relay start_relay(const std::string& exe, std::size_t max_conns, std::size_t buffer_kib,
                  const std::vector<std::string>& extra, const std::vector<int>& cpus) {
  // The driver's pid in the name keeps drivers running side by side off each other's port file.
  auto dir = std::filesystem::temp_directory_path() / ("kv-relay-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto port_file = dir / "port";
  std::vector<std::string> args = {exe,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--port-file",
                                   port_file.string(),
                                   "--max-connections",
                                   std::to_string(max_conns),
                                   "--max-per-source",
                                   std::to_string(max_conns),
                                   "--backlog",
                                   "4096",
                                   "--buffer-kib",
                                   std::to_string(buffer_kib)};
  args.insert(args.end(), extra.begin(), extra.end());
  // argv points into the strings of args, so args must not change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Relay r;
  r.owned = true;
  // The child takes the spawner's CPU set: lend it the relay's for the spawn, then take ours back.
  cpu_set_t own;
  if (!cpus.empty()) {
    if (::sched_getaffinity(0, sizeof own, &own) != 0) die("sched_getaffinity");
    run_on_cpus(cpus);
  }
  const int spawned = posix_spawn(&r.pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  // The mask is restored before the spawn result is looked at; the child already has its own copy.
  if (!cpus.empty() && ::sched_setaffinity(0, sizeof own, &own) != 0) die("sched_setaffinity");
  if (spawned != 0) die("cannot start the relay");
  // Up to 1000 tries 10 ms apart, so about 10 s for the relay to report its port.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(port_file);
    unsigned p = 0;
    // A file that is absent or still empty fails the read, and the loop tries again.
    if (f >> p && p > 0 && p < 65536) {
      r.addr = kv::SocketAddrV4{{127, 0, 0, 1}, static_cast<std::uint16_t>(p)};
      std::filesystem::remove_all(dir);
      return r;
    }
    // The child has already exited, so no port will come and waiting longer is pointless.
    int st;
    if (::waitpid(r.pid, &st, WNOHANG) == r.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "relay-load: the relay did not start\n");
  std::exit(1);
}

std::uint64_t raise_files() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // A process may raise its soft limit up to the hard one without privileges. The limit is read
  // back afterwards, so the result is what really holds.
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return rl.rlim_cur;
}

void print_proc(const char* label, pid_t pid) {
  if (auto s = read_proc(pid)) {
    std::printf("  relay %s: VmRSS %.1f MiB, VmHWM %.1f MiB, CPU %.2f s\n", label, s->rss_kib / 1024.0,
                s->hwm_kib / 1024.0, s->cpu_seconds);
  }
}

std::string default_relay_exe() {
#ifdef KV_RELAY_EXE
  if (std::filesystem::exists(KV_RELAY_EXE)) return KV_RELAY_EXE;
#endif
  // With an error_code a failed read does not throw; the path is then empty and the bare file name
  // is returned.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "kestrovaline-relay").string();
}

// nullopt depends on the Slab line alone; without a TCP line tcp_mem_kib stays 0.
std::optional<KernelMemory> read_kernel_memory() {
  KernelMemory k;
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  bool found = false;
  while (std::getline(meminfo, line)) {
    if (line.starts_with("Slab:")) {
      k.slab_kib = std::atol(line.c_str() + 5);
      found = true;
    }
  }
  std::ifstream sockstat("/proc/net/sockstat");
  while (std::getline(sockstat, line)) {
    if (!line.starts_with("TCP:")) continue;
    // The number after "mem" counts pages: 25 pages of 4096 bytes become 100 KiB.
    auto at = line.find(" mem ");
    if (at != std::string::npos)
      k.tcp_mem_kib = std::atol(line.c_str() + at + 5) * (::sysconf(_SC_PAGESIZE) / 1024);
  }
  if (!found) return std::nullopt;
  return k;
}

}  // namespace kv::relay::load
