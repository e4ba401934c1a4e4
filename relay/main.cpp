// kestrovaline-relay: pairs a host and a joiner by room and forwards bytes between them.
// Standard output gets one line at start and one with the counters at shutdown; nothing that
// identifies a room and no payload is ever printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "metrics.h"
#include "options.h"
#include "poller.h"
#include "process.h"
#include "relay.h"

namespace {

// Read by the signal handler: an atomic pointer is lock-free and safe there.
std::atomic<kv::relay::RelayServer*> g_server{nullptr};

void stop_server() {
  if (auto* s = g_server.load()) s->stop();
}

long long secs(kv::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Written beside the target and renamed, so a reader never sees half a number.
bool write_port_file(const std::string& path, std::uint16_t port) {
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "%u\n", static_cast<unsigned>(port)) > 0;
  ok = std::fclose(f) == 0 && ok;
  std::remove(path.c_str());
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto opts = kv::relay::parse_options(args);
  if (!opts) {
    std::fprintf(stderr, "kestrovaline-relay: %s\n%s", opts.error().c_str(), kv::relay::usage_text().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(kv::relay::usage_text().c_str(), stdout);
    return 0;
  }
  kv::relay::Limits& lim = opts->config.limits;

  // Descriptors are shared out before anything opens, so that the limit is never met by accept(2):
  // the connections first, splice pipes from what is left.
  const std::uint64_t files = kv::relay::raise_open_file_limit();
  const std::size_t asked = lim.max_connections;
  const auto plan = kv::relay::plan_descriptors(files, asked, opts->config.loops, lim.splice);
  lim.max_connections = plan.connections;
  lim.max_pipes = plan.pipes;
  if (files != 0 && (plan.connections < asked || (lim.splice && plan.pipes < plan.connections))) {
    std::fprintf(
        stderr,
        "kestrovaline-relay: warning: the open file limit (%llu) holds %zu connections of --max-connections "
        "%zu and splice pipes for %zu of them (one descriptor per connection, two per pipe, %zu for the "
        "relay itself); the other directions copy through memory. %llu would hold them all: raise "
        "LimitNOFILE / ulimit -Hn\n",
        static_cast<unsigned long long>(files), plan.connections, asked, plan.pipes, plan.reserve,
        static_cast<unsigned long long>(plan.full));
  }

  // Past the kernel's allowance of pipe pages for one user (fs.pipe-user-pages-soft; root has none),
  // new pipes are small and fast senders' pipes stop growing: still correct, but more calls per byte.
  const std::size_t pipe_bytes = kv::relay::pipe_allowance();
  if (lim.splice && pipe_bytes != SIZE_MAX && lim.max_pipes > pipe_bytes / lim.buffer_bytes) {
    const std::size_t page = 4096;
    std::fprintf(
        stderr,
        "kestrovaline-relay: warning: fs.pipe-user-pages-soft (%zu MiB of pipes for this user) holds %zu "
        "pipes of %zu KiB of the %zu the relay may open; past them the kernel gives small pipes. %zu "
        "pages would hold them all\n",
        pipe_bytes >> 20, pipe_bytes / lim.buffer_bytes, lim.buffer_bytes / 1024,
        std::min<std::size_t>(lim.max_pipes, plan.connections),
        std::min<std::size_t>(lim.max_pipes, plan.connections) * (lim.buffer_bytes / page));
  }

  auto server = kv::relay::RelayServer::create(opts->config);
  if (!server) {
    std::fprintf(stderr, "kestrovaline-relay: cannot listen on %s: %s\n",
                 opts->config.listen.to_string().c_str(), server.error().describe().c_str());
    return 1;
  }
  std::unique_ptr<kv::relay::MetricsServer> metrics;
  if (opts->metrics) {
    auto m = kv::relay::MetricsServer::start(*opts->metrics, [s = server->get()] { return s->counters(); });
    if (!m) {
      std::fprintf(stderr, "kestrovaline-relay: cannot serve metrics on %s: %s\n",
                   opts->metrics->to_string().c_str(), m.error().describe().c_str());
      return 1;
    }
    metrics = std::move(*m);
  }
  g_server.store(server->get());
  kv::relay::install_stop_handler(stop_server);

  kv::SocketAddrV4 bound = (*server)->local_addr();
  if (!opts->port_file.empty() && !write_port_file(opts->port_file, bound.port)) {
    std::fprintf(stderr, "kestrovaline-relay: cannot write the port file\n");
    return 1;
  }
  std::printf(
      "kestrovaline-relay: listening on %s; hello %llds, host wait %llds, pair %llds (idle %llds), "
      "connections %zu (per source %zu), buffer %zu KiB",
      bound.to_string().c_str(), secs(lim.hello_timeout), secs(lim.host_wait), secs(lim.pair_lifetime),
      secs(lim.pair_idle), lim.max_connections, lim.max_per_source, lim.buffer_bytes / 1024);
  if (lim.splice && lim.max_buffer_bytes > lim.buffer_bytes)
    std::printf(" (a fast sender's pipe up to %zu KiB)", lim.max_buffer_bytes / 1024);
  std::printf(", loops %zu", opts->config.loops);
  if (files != 0) {
    std::printf(", open file limit %llu", static_cast<unsigned long long>(files));
    if (lim.splice) std::printf(" (pipes %zu)", lim.max_pipes);
  }
  if (metrics) std::printf(", metrics on %s", metrics->local_addr().to_string().c_str());
  std::printf("\n");
  std::fflush(stdout);

  auto ran = (*server)->run();
  std::printf("kestrovaline-relay: stopped; %s\n", kv::relay::format_counters((*server)->counters()).c_str());
  std::fflush(stdout);
  g_server.store(nullptr);
  if (!ran) {
    std::fprintf(stderr, "kestrovaline-relay: event loop failed: %s\n", ran.error().describe().c_str());
    return 1;
  }
  return 0;
}
