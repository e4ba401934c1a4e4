#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "base/net.h"
#include "base/u128.h"

namespace kv::relay::load {

void usage() {
  std::fputs(
      "usage: kestrovaline-relay-load [options]\n"
      "  --relay-exe PATH       relay executable to start (default: beside this program)\n"
      "  --relay A.B.C.D:PORT   use a running relay instead: on a loopback address, or on any with\n"
      "                         --source-base (addresses of network namespaces the caller made)\n"
      "  --source-base A.B.C.D  the clients bind 16 consecutive source addresses from here\n"
      "                         (default 127.0.0.2); they must exist on this host\n"
      "  --relay-pid PID        its process, for memory and CPU figures\n"
      "  --scenario LIST        comma-separated: single,idle,bulk,meet (default single,idle,bulk)\n"
      "  --single-bytes N       bytes each way for the single pair (default 1073741824)\n"
      "  --single-repeats N     runs of the single pair, relay and direct each (default 3)\n"
      "  --idle-pairs N         pairs in the idle run (default 10000)\n"
      "  --idle-hold SECONDS    how long the idle pairs are held (default 2)\n"
      "  --bulk-pairs N         pairs in the bulk run (default 1000)\n"
      "  --bulk-bytes N         bytes each way per bulk pair (default 1048576)\n"
      "  --workers N            client processes (default: enough for the descriptors, at least 4)\n"
      "  --one-way              bulk: hosts send, joiners receive (default both ways)\n"
      "  --check-every N        bulk: copy and check one read in N, let the kernel drop the others\n"
      "                         unread (MSG_TRUNC), so the clients cost less than the relay (default 1)\n"
      "  --meetings N           meet: short meetings in all (default 20000)\n"
      "  --meet-window N        meet: meetings at once per client process (default 64)\n"
      "  --buffer-kib N         the started relay's buffer per direction (default 64)\n"
      "  --relay-loops N        the started relay's --loops (default 1)\n"
      "  --relay-arg FLAG       one more flag for the started relay (repeatable)\n"
      "  --compare-loops N      bulk and meet on a relay with 1 loop, then with N; prints the ratios\n"
      "  --relay-cpus LIST      run the started relay on these CPUs only (\"2-5\")\n"
      "  --client-cpus LIST     run the driver's client processes on these CPUs only (\"6-13\")\n"
      "  --busy-cpus NAME=LIST  report the busy time of these CPUs for each phase (repeatable), and\n"
      "                         the work of ours there: the CPU time of the relay, of the --also-pid\n"
      "                         processes, of the clients and of those CPUs' softirq threads\n"
      "  --also-pid PID         another forwarding process counted with the relay (repeatable)\n"
      "  --tiny                 a quick run of all four with small sizes (for CI)\n",
      stdout);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tiny") {
      o.single_bytes = 4 << 20;
      o.single_repeats = 1;
      o.latency_pairs = 20;
      o.idle_pairs = 16;
      o.idle_hold = 0;
      o.bulk_pairs = 16;
      o.bulk_bytes = 64 << 10;
      o.meetings = 200;
      o.scenarios = {"single", "idle", "bulk", "meet"};
      continue;
    }
    if (a == "--one-way") {
      o.one_way = true;
      continue;
    }
    if (a == "--help") {
      usage();
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    std::string_view v = argv[++i];
    auto num = [&](auto& out) {
      auto n = kv::u64_parse_decimal(v);
      if (!n) return false;
      out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
      return true;
    };
    bool ok = true;
    if (a == "--relay-exe") {
      o.relay_exe = std::string(v);
    } else if (a == "--relay") {
      o.relay_addr = kv::SocketAddrV4::parse(v);
      ok = o.relay_addr.has_value();
    } else if (a == "--source-base") {
      auto at = kv::SocketAddrV4::parse(std::string(v) + ":1");
      ok = at.has_value();
      if (ok) o.source_base = at->ip;
    } else if (a == "--busy-cpus") {
      const auto eq = v.find('=');
      std::vector<int> cpus;
      ok = eq != std::string_view::npos && eq > 0 && parse_cpu_list(v.substr(eq + 1), cpus);
      if (ok) o.busy_cpus.emplace_back(std::string(v.substr(0, eq)), cpus);
    } else if (a == "--relay-pid") {
      ok = num(o.relay_pid);
    } else if (a == "--also-pid") {
      pid_t p = -1;
      ok = num(p) && p > 0;
      if (ok) o.also_pids.push_back(p);
    } else if (a == "--scenario") {
      o.scenarios.clear();
      std::string s(v);
      for (std::size_t p = 0; p <= s.size();) {
        auto c = s.find(',', p);
        if (c == std::string::npos) c = s.size();
        std::string one = s.substr(p, c - p);
        if (one != "single" && one != "idle" && one != "bulk" && one != "meet") return false;
        o.scenarios.push_back(one);
        p = c + 1;
      }
    } else if (a == "--single-bytes") {
      ok = num(o.single_bytes);
    } else if (a == "--single-repeats") {
      ok = num(o.single_repeats) && o.single_repeats > 0;
    } else if (a == "--idle-pairs") {
      ok = num(o.idle_pairs);
    } else if (a == "--idle-hold") {
      o.idle_hold = std::atof(std::string(v).c_str());
    } else if (a == "--bulk-pairs") {
      ok = num(o.bulk_pairs);
    } else if (a == "--bulk-bytes") {
      ok = num(o.bulk_bytes);
    } else if (a == "--workers") {
      ok = num(o.workers);
    } else if (a == "--meetings") {
      ok = num(o.meetings);
    } else if (a == "--meet-window") {
      ok = num(o.meet_window) && o.meet_window > 0;
    } else if (a == "--relay-loops") {
      ok = num(o.relay_loops) && o.relay_loops > 0;
    } else if (a == "--relay-arg") {
      o.relay_args.emplace_back(v);
    } else if (a == "--compare-loops") {
      ok = num(o.compare_loops) && o.compare_loops > 1;
    } else if (a == "--relay-cpus" || a == "--client-cpus") {
      std::vector<int> cpus;
      ok = parse_cpu_list(v, cpus);
      (a == "--relay-cpus" ? o.relay_cpus : o.client_cpus) = std::string(v);
    } else if (a == "--check-every") {
      ok = num(o.check_every) && o.check_every > 0;
    } else if (a == "--buffer-kib") {
      ok = num(o.buffer_kib) && o.buffer_kib > 0;
    } else {
      return false;
    }
    if (!ok) return false;
  }
  // Anything but loopback only where the caller made the addresses the clients send from.
  return !o.relay_addr || o.relay_addr->ip[0] == 127 || o.source_base.has_value();
}

bool parse_cpu_list(std::string_view list, std::vector<int>& cpus) {
  cpus.clear();
  auto number = [](std::string_view t, int& n) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    return ec == std::errc{} && end == t.data() + t.size() && n >= 0 && n < 1024;
  };
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    auto dash = item.find('-');
    int first = 0, last = 0;
    if (!number(item.substr(0, dash), first)) return false;
    last = first;
    if (dash != std::string_view::npos && !number(item.substr(dash + 1), last)) return false;
    if (last < first) return false;
    for (int c = first; c <= last; ++c) cpus.push_back(c);
  }
  return !cpus.empty();
}

bool wants(const Options& o, const char* s) {
  return std::find(o.scenarios.begin(), o.scenarios.end(), s) != o.scenarios.end();
}

}  // namespace kv::relay::load
