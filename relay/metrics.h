// The relay's counters over HTTP in the Prometheus text format, for a scraper. Off unless asked
// for; it serves counters only (never a room, an address or a payload byte) and answers one
// request per connection, one connection at a time, each bounded by a short time-out.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/net.h"
#include "relay.h"

namespace kv::relay {

// The exposition text of one snapshot.
std::string format_metrics(const Counters& c);

class MetricsServer {
 public:
  // Binds `at` and serves `read()` from a thread of its own until destroyed.
  static Result<std::unique_ptr<MetricsServer>> start(const SocketAddrV4& at, std::function<Counters()> read);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  SocketAddrV4 local_addr() const { return bound_; }

 private:
  MetricsServer() = default;
  void serve();
  void answer(TcpStream& s);

  TcpListener listener_;
  SocketAddrV4 bound_;
  std::function<Counters()> read_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kv::relay
