// kestrovaline-relay-load: load driver for the relay server, run by hand (and once, tiny, in CI).
//
// It starts a relay (or uses one given by address), opens host/joiner pairs on loopback, and
// reports, in one run:
//   single  one pair pushing data both ways through the relay, beside a direct loopback TCP
//           connection doing the same, each measured several times;
//   idle    N pairs connected and paired, idle; the relay's resident memory;
//   bulk    N pairs each moving B bytes both ways at once: total and per-pair throughput and the
//           relay's CPU time.
// Pairing latency (a joiner's connect to its "P") is reported for idle and bulk. Every byte
// received is checked against the pattern that was sent.
//
// The client side runs in worker processes (a process holds only so many descriptors), each an
// epoll loop over its own pairs; both ends of a pair live in the same worker.
//
// Files: options (command line), relay_process (the relay under test), clients (the pairs' epoll
// loop), scenarios (the measurements and their worker processes), common (pattern, pipes, report).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common.h"
#include "options.h"
#include "relay_process.h"
#include "scenarios.h"

using namespace kv::relay::load;

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::uint64_t files = raise_files();
  init_pattern();

  std::size_t most_pairs = 1;
  if (wants(o, "single")) most_pairs = std::max(most_pairs, o.latency_pairs + 1);
  if (wants(o, "idle")) most_pairs = std::max(most_pairs, o.idle_pairs);
  if (wants(o, "bulk")) most_pairs = std::max(most_pairs, o.bulk_pairs);
  Relay relay;
  if (o.relay_addr) {
    relay.addr = *o.relay_addr;
    relay.pid = o.relay_pid;
  } else {
    if (o.relay_exe.empty()) o.relay_exe = default_relay_exe();
    relay = start_relay(o.relay_exe, 2 * most_pairs + 64, o.buffer_kib);
    if (files < 2 * most_pairs + 16) {
      std::printf("note: the open file limit here is %llu, so the relay can hold at most about %llu pairs\n",
                  static_cast<unsigned long long>(files), static_cast<unsigned long long>((files - 16) / 2));
    }
  }
  std::printf("relay-load: relay at %s (pid %d), open file limit %llu\n", relay.addr.to_string().c_str(),
              static_cast<int>(relay.pid), static_cast<unsigned long long>(files));
  print_proc("at start", relay.pid);
  std::fflush(stdout);

  if (wants(o, "single")) scenario_single(o, relay);
  std::fflush(stdout);
  if (wants(o, "idle")) scenario_pairs(o, relay, "idle", o.idle_pairs, 0, o.idle_hold);
  if (wants(o, "bulk")) scenario_pairs(o, relay, "bulk", o.bulk_pairs, o.bulk_bytes, 0);

  int status = 0;
  if (relay.owned) {
    print_proc("at the end", relay.pid);
    std::fflush(stdout);
    ::kill(relay.pid, SIGTERM);
    rusage ru{};
    ::wait4(relay.pid, &status, 0, &ru);
    std::printf("relay-load: relay exited with status %d; peak RSS %.1f MiB, CPU user %.2f s system %.2f s\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss / 1024.0,
                static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
                static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
