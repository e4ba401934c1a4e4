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
// received is checked against the pattern that was sent (in bulk with --check-every N, the bytes of
// one read in N; all are counted).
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

namespace {

// Stops a relay this driver started; false when it did not exit cleanly.
bool stop_relay(const Relay& relay) {
  print_proc("at the end", relay.pid);
  std::fflush(stdout);
  ::kill(relay.pid, SIGTERM);
  int status = 0;
  rusage ru{};
  ::wait4(relay.pid, &status, 0, &ru);
  std::printf("relay-load: relay exited with status %d; peak RSS %.1f MiB, CPU user %.2f s system %.2f s\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss / 1024.0,
              static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
              static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
  std::fflush(stdout);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Relay start_with_loops(const Options& o, std::size_t most_pairs, std::size_t loops) {
  std::vector<std::string> extra = {"--loops", std::to_string(loops)};
  extra.insert(extra.end(), o.relay_args.begin(), o.relay_args.end());
  std::vector<int> cpus;
  if (!o.relay_cpus.empty()) parse_cpu_list(o.relay_cpus, cpus);
  return start_relay(o.relay_exe, 2 * most_pairs + 64, o.buffer_kib, extra, cpus);
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Bulk and meetings against a relay with one loop, then with `loops`, in one run.
int compare_loops(const Options& o, std::size_t most_pairs) {
  struct Run {
    std::size_t loops;
    PairFigures bulk;
    MeetFigures meet;
  };
  std::vector<Run> runs;
  bool clean = true;
  // The other figure means something only when its loops and the clients each have a core of
  // their own: N loops and at least two cores for the clients, free now.
  std::vector<int> cores;
  if (!o.relay_cpus.empty() || !o.client_cpus.empty()) {
    std::vector<int> c;
    if (parse_cpu_list(o.relay_cpus, c)) cores.insert(cores.end(), c.begin(), c.end());
    if (parse_cpu_list(o.client_cpus, c)) cores.insert(cores.end(), c.begin(), c.end());
    std::sort(cores.begin(), cores.end());
    cores.erase(std::unique(cores.begin(), cores.end()), cores.end());
  } else {
    cores = allowed_cpus();
  }
  const double free = free_cores(cores, 1.0);
  const double needed = static_cast<double>(o.compare_loops + 2);
  const bool judge = free >= needed;
  for (std::size_t loops : {std::size_t{1}, o.compare_loops}) {
    if (loops != 1 && !judge) break;
    Relay relay = start_with_loops(o, most_pairs, loops);
    std::printf("relay-load: relay with %zu loop(s) at %s (pid %d)\n", loops, relay.addr.to_string().c_str(),
                static_cast<int>(relay.pid));
    Run r{loops, scenario_pairs(o, relay, "bulk", o.bulk_pairs, o.bulk_bytes, 0), scenario_meet(o, relay)};
    clean = stop_relay(relay) && clean;
    runs.push_back(r);
  }
  auto rate = [](const PairFigures& f) { return ratio(f.mib, f.seconds); };
  auto cpu_per_gib = [](const PairFigures& f) { return ratio(f.cpu_seconds, f.mib / 1024); };
  auto meet_rate = [](const MeetFigures& f) { return ratio(static_cast<double>(f.meetings), f.seconds); };
  auto cpu_per_meet = [](const MeetFigures& f) {
    return 1e6 * ratio(f.cpu_seconds, static_cast<double>(f.meetings));
  };
  if (!judge) {
    std::printf(
        "[compare] cannot judge %zu loops here: %.1f of the %zu cores it may use are free, %.0f are needed "
        "(the "
        "loops and two for the clients); the 1-loop figures above stand alone\n",
        o.compare_loops, free, cores.size(), needed);
    return clean && !runs[0].bulk.failed && !runs[0].meet.failed ? 0 : 1;
  }
  const Run& a = runs[0];
  const Run& b = runs[1];
  std::printf("[compare] 1 loop vs %zu loops\n", b.loops);
  std::printf(
      "  forwarded: %.0f vs %.0f MiB/s (x%.2f); relay CPU per GiB %.2f vs %.2f s; failed %llu, %llu\n",
      rate(a.bulk), rate(b.bulk), ratio(rate(b.bulk), rate(a.bulk)), cpu_per_gib(a.bulk), cpu_per_gib(b.bulk),
      static_cast<unsigned long long>(a.bulk.failed), static_cast<unsigned long long>(b.bulk.failed));
  std::printf(
      "  meetings: %.0f vs %.0f per second (x%.2f); relay CPU %.1f vs %.1f us per meeting; failed %llu, "
      "%llu\n",
      meet_rate(a.meet), meet_rate(b.meet), ratio(meet_rate(b.meet), meet_rate(a.meet)), cpu_per_meet(a.meet),
      cpu_per_meet(b.meet), static_cast<unsigned long long>(a.meet.failed),
      static_cast<unsigned long long>(b.meet.failed));
  bool failed = a.bulk.failed || b.bulk.failed || a.meet.failed || b.meet.failed;
  return clean && !failed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (o.source_base) g_source_base = *o.source_base;
  if (!o.client_cpus.empty()) {
    std::vector<int> cpus;
    parse_cpu_list(o.client_cpus, cpus);
    run_on_cpus(cpus);
  }
  std::uint64_t files = raise_files();
  init_pattern();

  // The relay's cap on connections follows the pairs open at once, and what the open file limit
  // holds beyond them are its splice pipes: --compare-loops runs bulk and meet only, so the idle
  // scenario's many pairs must not take the pipes' descriptors there.
  std::size_t most_pairs = 1;
  if (!o.compare_loops && wants(o, "single")) most_pairs = std::max(most_pairs, o.latency_pairs + 1);
  if (!o.compare_loops && wants(o, "idle")) most_pairs = std::max(most_pairs, o.idle_pairs);
  if (wants(o, "bulk") || o.compare_loops) most_pairs = std::max(most_pairs, o.bulk_pairs);
  if (wants(o, "meet") || o.compare_loops) {
    std::size_t workers = o.workers > 0 ? static_cast<std::size_t>(o.workers) : 8;
    most_pairs = std::max(most_pairs, workers * o.meet_window);
  }
  if (o.relay_exe.empty()) o.relay_exe = default_relay_exe();
  if (files < 2 * most_pairs + 16) {
    std::printf("note: the open file limit here is %llu, so the relay can hold at most about %llu pairs\n",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>((files - 16) / 2));
  }
  if (o.compare_loops) return compare_loops(o, most_pairs);

  Relay relay;
  if (o.relay_addr) {
    relay.addr = *o.relay_addr;
    relay.pid = o.relay_pid;
  } else {
    relay = start_with_loops(o, most_pairs, o.relay_loops);
  }
  std::printf("relay-load: relay at %s (pid %d), open file limit %llu\n", relay.addr.to_string().c_str(),
              static_cast<int>(relay.pid), static_cast<unsigned long long>(files));
  print_proc("at start", relay.pid);
  std::fflush(stdout);

  std::uint64_t failed = 0;
  if (wants(o, "single")) scenario_single(o, relay);
  std::fflush(stdout);
  if (wants(o, "idle")) failed += scenario_pairs(o, relay, "idle", o.idle_pairs, 0, o.idle_hold).failed;
  if (wants(o, "bulk")) failed += scenario_pairs(o, relay, "bulk", o.bulk_pairs, o.bulk_bytes, 0).failed;
  if (wants(o, "meet")) failed += scenario_meet(o, relay).failed;

  bool clean = true;
  if (relay.owned) clean = stop_relay(relay);
  if (failed > 0)
    std::printf("relay-load: %llu pairs or meetings failed\n", static_cast<unsigned long long>(failed));
  return clean && failed == 0 ? 0 : 1;
}
