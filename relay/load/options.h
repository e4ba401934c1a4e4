// The load driver's command line.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/net.h"

namespace kv::relay::load {

struct Options {
  std::string relay_exe;
  std::optional<kv::SocketAddrV4> relay_addr;
  pid_t relay_pid = -1;
  // More forwarding processes whose CPU time counts with the relay's in the work of ours (e.g. the
  // relay behind another forwarder).
  std::vector<pid_t> also_pids;
  std::vector<std::string> scenarios = {"single", "idle", "bulk"};
  std::uint64_t single_bytes = 1ull << 30;
  int single_repeats = 3;
  std::size_t latency_pairs = 200;
  std::size_t idle_pairs = 10000;
  double idle_hold = 2.0;
  std::size_t bulk_pairs = 1000;
  std::uint64_t bulk_bytes = 1 << 20;
  int workers = 0;  // 0: as many as the descriptors need, at least 4
  std::size_t buffer_kib = 64;
  bool one_way = false;                 // bulk: hosts send, joiners receive
  std::uint32_t check_every = 1;        // bulk: one read in N copied and checked, the rest dropped
  std::size_t meetings = 20000;         // meet: short meetings in all
  std::size_t meet_window = 64;         // meet: at once per client process
  std::size_t relay_loops = 1;          // --loops of the started relay
  std::size_t compare_loops = 0;        // nonzero: bulk and meet on 1 loop, then on this many
  std::vector<std::string> relay_args;  // more flags for the started relay
  std::string relay_cpus;               // CPU list for the started relay ("2-5"); empty: any
  std::string client_cpus;              // CPU list for the driver and its workers; empty: any
  // Named CPU lists whose busy time (all but idle and iowait) is reported for each phase.
  std::vector<std::pair<std::string, std::vector<int>>> busy_cpus;
  // The clients bind source_addresses consecutive addresses from here (default 127.0.0.2).
  std::optional<std::array<std::uint8_t, 4>> source_base;
};

void usage();
// False for anything it does not understand; --help prints the usage and exits.
bool parse(int argc, char** argv, Options& o);
bool wants(const Options& o, const char* scenario);
// "2-5,8" into the CPU numbers; false for anything else or an empty set.
bool parse_cpu_list(std::string_view list, std::vector<int>& cpus);

}  // namespace kv::relay::load
