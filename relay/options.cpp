/*
 * Turns the command line into Options, or into a message about the first argument that is wrong.
 * parse_options() starts from the defaults and walks the arguments once: it splits off an inline
 * value, settles the flags that take none, fetches the value for the others and lets the branch
 * for that flag check and store it. usage_text() takes its limits from a default-built Limits, so
 * a default changed there shows in the help.
 */
#include "options.h"

#include <chrono>
#include <optional>

#include "base/u128.h"

namespace kv::relay {

namespace {

// Both ends are allowed. Text that is no number and a number out of range give the same nullopt,
// so callers report both as a bad value.
std::optional<std::uint64_t> bounded(std::string_view v, std::uint64_t lo, std::uint64_t hi) {
  auto n = u64_parse_decimal(v);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// 604800 seconds. With the lower bound of 1 in seconds(), no time-out can be zero or switched off.
constexpr std::uint64_t max_seconds = 7ull * 24 * 3600;

}  // namespace

std::string usage_text() {
  Limits d;
  auto secs = [](Duration x) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(x).count());
  };
  return "usage: kestrovaline-relay [options]\n"
         "  --listen A.B.C.D:PORT    address to listen on (default 0.0.0.0:" +
         std::to_string(relay_wire::port) +
         ")\n"
         "  --port-file PATH         write the bound port to PATH once listening\n"
         "  --metrics [A.B.C.D:]PORT serve the counters over HTTP at /metrics (default off; address\n"
         "                           127.0.0.1 when only a port is given)\n"
         "  --hello-timeout SECONDS  time a client has to send its hello (default " +
         secs(d.hello_timeout) +
         ")\n"
         "  --host-wait SECONDS      time a host waits for its joiner (default " +
         secs(d.host_wait) +
         ")\n"
         "  --pair-lifetime SECONDS  maximum age of a pair (default " +
         secs(d.pair_lifetime) +
         ")\n"
         "  --pair-idle SECONDS      a pair ends after this long without a byte (default " +
         secs(d.pair_idle) +
         ")\n"
         "  --linger SECONDS         time to wait for a client to close after its partner left (default " +
         secs(d.linger) +
         ")\n"
         "  --max-connections N      open connections in all (default " +
         std::to_string(d.max_connections) +
         ")\n"
         "  --max-per-source N       open connections from one address (default " +
         std::to_string(d.max_per_source) +
         ")\n"
         "  --buffer-kib N           forwarding buffer per direction in KiB (default " +
         std::to_string(d.buffer_bytes / 1024) +
         ")\n"
         "  --max-buffer-kib N       a splice pipe its sender keeps full doubles up to this (default " +
         std::to_string(d.max_buffer_bytes / 1024) +
         ")\n"
         "  --loops N                event loops, one thread each (default: the cores, here " +
         std::to_string(default_loops()) +
         ")\n"
         "  --no-splice              forward through memory buffers, not splice(2) (Linux)\n"
         "  --backlog N              listen backlog (default " +
         std::to_string(d.backlog) +
         ")\n"
         "  --help                   this text\n";
}

// A repeated flag overrides the earlier one. --help does not end the walk, so a wrong argument
// after it still gives an error instead of the help.
expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  o.config.loops = default_loops();
  Limits& lim = o.config.limits;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first '=' splits, so "--port-file=a=b" gives the value "a=b". The flag is cut down
    // as well, for the comparisons and messages below.
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      inline_value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    // Settled before a value is fetched, or "--no-splice" would swallow the argument after it.
    if (flag == "--help" || flag == "-h" || flag == "--no-splice") {
      if (inline_value) return unexpected<std::string>(std::string(flag) + " takes no value");
      if (flag == "--no-splice") {
        lim.splice = false;
      } else {
        o.help = true;
      }
      continue;
    }
    std::string_view v;
    if (inline_value) {
      v = *inline_value;
    } else if (i + 1 < args.size()) {
      // Taken as it stands, even when it looks like a flag: "--loops --help" fails with a bad
      // value for --loops. The increment keeps the outer loop from reading it again.
      v = args[++i];
    } else {
      // Flag names are not checked yet, so an unknown flag at the very end is reported here as
      // missing its value.
      return unexpected<std::string>("missing value after " + std::string(flag));
    }
    auto bad = [&] {
      return unexpected<std::string>("bad value for " + std::string(flag) + ": " + std::string(v));
    };
    // On failure the target keeps its old value; the same holds for count().
    auto seconds = [&](Duration& out) -> bool {
      auto n = bounded(v, 1, max_seconds);
      if (n) out = std::chrono::seconds(*n);
      return n.has_value();
    };
    auto count = [&](std::size_t& out, std::uint64_t lo, std::uint64_t hi) -> bool {
      auto n = bounded(v, lo, hi);
      if (n) out = static_cast<std::size_t>(*n);
      return n.has_value();
    };
    bool ok = true;
    if (flag == "--listen") {
      auto a = SocketAddrV4::parse(v);
      if (a) o.config.listen = *a;
      ok = a.has_value();
    } else if (flag == "--metrics") {
      std::optional<SocketAddrV4> a;
      if (v.find(':') == std::string_view::npos) {
        if (auto port = bounded(v, 0, 65535))
          a = SocketAddrV4{{127, 0, 0, 1}, static_cast<std::uint16_t>(*port)};
      } else {
        a = SocketAddrV4::parse(v);
      }
      if (a) o.metrics = *a;
      ok = a.has_value();
    } else if (flag == "--port-file") {
      o.port_file = std::string(v);
      // An empty path, as from "--port-file=", is refused because an empty port_file means that
      // none was asked for.
      ok = !v.empty();
    } else if (flag == "--hello-timeout") {
      ok = seconds(lim.hello_timeout);
    } else if (flag == "--host-wait") {
      ok = seconds(lim.host_wait);
    } else if (flag == "--pair-lifetime") {
      ok = seconds(lim.pair_lifetime);
    } else if (flag == "--pair-idle") {
      ok = seconds(lim.pair_idle);
    } else if (flag == "--linger") {
      ok = seconds(lim.linger);
    } else if (flag == "--max-connections") {
      ok = count(lim.max_connections, 1, 10'000'000);
    } else if (flag == "--max-per-source") {
      ok = count(lim.max_per_source, 1, 10'000'000);
    } else if (flag == "--buffer-kib") {
      // The range is checked in KiB and the limit is kept in bytes: 64 becomes 65536. The top
      // value, 16384, becomes 16777216, which still fits the int that the pipe calls take.
      std::size_t kib = 0;
      ok = count(kib, 1, 16ull * 1024);
      if (ok) lim.buffer_bytes = kib * 1024;
    } else if (flag == "--max-buffer-kib") {
      std::size_t kib = 0;
      ok = count(kib, 1, 16ull * 1024);
      if (ok) lim.max_buffer_bytes = kib * 1024;
    } else if (flag == "--loops") {
      // Where listeners cannot share a port, 1 is the only count accepted, and "--loops 2" is an
      // error rather than being lowered silently.
      ok = count(o.config.loops, 1, can_share_port() ? 1024 : 1);
    } else if (flag == "--backlog") {
      std::size_t b = 0;
      ok = count(b, 1, 65535);
      // The cast cannot overflow, as count() has capped the value at 65535.
      if (ok) lim.backlog = static_cast<int>(b);
    } else {
      return unexpected<std::string>("unknown option " + std::string(flag));
    }
    if (!ok) return bad();
  }
  return o;
}

}  // namespace kv::relay
