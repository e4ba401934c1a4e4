// The web bridge's HTTP server: two loopback listeners (Chrome's and the phone's), four workers per
// listener, and the 250 ms tick that runs the bridge's expiry step.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "state/app_state.h"
#include "web/bridge.h"

namespace kv {

constexpr int web_workers_per_port = 4;
// The Android emulator's name for the computer it runs on: a phone page loaded in the emulator
// names the phone listener by it.
constexpr std::string_view emulator_host_address = "10.0.2.2";
constexpr std::chrono::milliseconds bridge_tick_period{250};

struct WebPorts {
  std::uint16_t pc = bridge_pc_port;
  std::uint16_t phone = bridge_phone_port;  // 0 for either: an ephemeral port (tests)
};

// One listener as a request sees it.
struct ListenerInfo {
  BridgePort side = BridgePort::pc;
  std::uint16_t port = 0;  // the bound port: the expected host is "127.0.0.1:{port}"
};

// Reads one request from `stream`, answers it or not, and closes the stream. Errors end the
// connection silently. POST routes run under state.mu; GET routes take no lock.
void handle_connection(TcpStream stream, const ListenerInfo& listener, AppState& state, BridgeLinks& links);

class WebServer {
 public:
  // Binds 127.0.0.1:{ports.pc}, then 127.0.0.1:{ports.phone}. A failure (a port in use: another
  // instance runs) is the start-up error. Nothing runs until start().
  static Result<std::unique_ptr<WebServer>> bind(AppState& state, BridgeLinks& links, WebPorts ports = {});
  ~WebServer();  // stops the workers and the tick and joins them (each finishes its connection)
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts four workers per listener and the tick thread. A thread that cannot start stops the program.
  void start();
  std::uint16_t pc_port() const { return pc_.port; }
  std::uint16_t phone_port() const { return phone_.port; }

 private:
  WebServer(AppState& state, BridgeLinks& links) : state_(state), links_(links) {}
  void worker(TcpListener& listener, ListenerInfo info);
  void tick_loop();

  AppState& state_;
  BridgeLinks& links_;
  TcpListener pc_listener_, phone_listener_;
  ListenerInfo pc_, phone_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stop_{false};  // set under stop_mu_
  std::vector<std::thread> threads_;
};

}  // namespace kv
