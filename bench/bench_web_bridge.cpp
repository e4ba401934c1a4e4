// The web bridge's frame path: a 300 KB JPEG-shaped upload on the PC page's port to the phone's
// /next answer on the other port, median and p99, with the phone polling back to back (a phone
// polling every 100 ms adds up to that much on top). In process by default; with KV_BRIDGE_HOST_CMD set (for
// example "wine build/windows/tests/kv_bridge_host.exe") against that program instead, driven through its
// standard input, so the same figures come from the Windows build under Wine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/net.h"
#include "web/web_server.h"

namespace {

using namespace kv;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The PC side presents this key on its calls from /claim onwards, whereas the phone's key comes
// back from /pair.
constexpr std::string_view claim_key = "00112233445566778899aabbccddeeff";

// Status 0 means there was no usable answer: no connection, a failed send or a malformed reply.
struct Reply {
  int status = 0;
  std::string head, body;
};

// Every request opens its own connection, so connecting is part of each measured latency.
Reply post(std::uint16_t port, std::string_view path, std::string_view body, std::string_view key = "") {
  Reply r;
  auto c = TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, port}, 2000ms);
  if (!c) return r;
  (void)c->set_nodelay(true);
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string req = "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                    host + "\r\nX-KV: 1\r\n" + (key.empty() ? "" : "X-Key: " + std::string(key) + "\r\n") +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  if (!c->write_all({reinterpret_cast<const std::uint8_t*>(req.data()), req.size()})) return r;
  (void)c->set_recv_timeout(5000ms);
  std::string all;
  std::vector<std::uint8_t> buf(65536);
  // The reply's own length header is not read: the loop ends when the server closes the
  // connection, or on an error or a 5 s receive timeout, and whatever arrived by then is parsed.
  for (;;) {
    auto n = c->read_some(buf);
    if (!n || *n == 0) break;
    all.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  auto end = all.find("\r\n\r\n");
  if (!all.starts_with("HTTP/1.1 ") || end == std::string::npos) return r;
  // The status digits start after the 9 characters of "HTTP/1.1 ", and atoi stops at the space
  // behind them.
  r.status = std::atoi(all.c_str() + 9);
  // The head keeps the line break of its last header, and the body starts after the 4-byte
  // blank-line separator.
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  return r;
}

// A bridge to measure: in process, or a kv_bridge_host started by a command.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint16_t pc() = 0;
  virtual std::uint16_t phone() = 0;
  virtual std::string code() = 0;
  virtual void approve() = 0;
};

class NoLinks final : public BridgeLinks {
 public:
  bool session_attempt_active() override { return false; }
  bool inject_on_single_monitor(std::string_view) override { return false; }
};

class InProcess final : public Target {
 public:
  InProcess() {
    auto s = WebServer::bind(state_, links_, WebPorts{0, 0});
    if (!s) fatal("bench: bind");
    server_ = std::move(*s);
    server_->start();
  }
  std::uint16_t pc() override { return server_->pc_port(); }
  std::uint16_t phone() override { return server_->phone_port(); }
  std::string code() override {
    // The server shares this state, so it is read and changed only under its mutex.
    std::scoped_lock l(state_.mu);
    return state_.bridge.android_code;
  }
  void approve() override {
    std::scoped_lock l(state_.mu);
    // The first 8 characters of the pending text are the code that approve_claim expects. One lock
    // covers both calls, so the claim cannot change between them; with none pending, nothing
    // happens.
    auto text = pending_claim_text(state_, state_.clock.now());
    if (text) approve_claim(state_, state_.clock.now(), text->substr(0, 8));
  }

 private:
  NoLinks links_;
  AppState state_{system_clock()};
  // Declared last so that it is destroyed first, while the links and state it was bound with still
  // exist.
  std::unique_ptr<WebServer> server_;
};

// The listener closes on return, which frees the port for the bridge host to bind. A failed bind
// yields 0.
std::uint16_t free_port() {
  auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  return l ? l->local_addr()->port : 0;
}

class External final : public Target {
 public:
  explicit External(const std::string& cmd) : pc_(free_port()), phone_(free_port()) {
    out_ = "/tmp/kv-bench-bridge-" + std::to_string(pc_) + ".out";
    // A pipe opened with popen for writing carries only the host's input, so its output goes to a
    // file that is polled.
    std::string line = cmd + " --ports " + std::to_string(pc_) + " " + std::to_string(phone_) + " >" + out_;
    in_ = popen(line.c_str(), "w");
    if (!in_) fatal("bench: cannot start the bridge host");
    // Waits up to 300 * 100 ms = 30 s for the host to announce itself.
    for (int i = 0; i < 300 && !output().contains("READY"); ++i) std::this_thread::sleep_for(100ms);
    if (!output().contains("READY")) fatal("bench: the bridge host did not start");
  }
  ~External() override {
    // Closing the pipe ends the host's input and waits for the command to exit, so the file is
    // removed only afterwards.
    pclose(in_);
    std::remove(out_.c_str());
  }
  std::uint16_t pc() override { return pc_; }
  std::uint16_t phone() override { return phone_; }
  std::string code() override {
    command("status");
    for (int i = 0; i < 100; ++i) {
      std::string o = output();
      auto at = o.rfind("CODE ");
      // The file only grows, so the search takes the last "CODE ". The 13 is that 5-character
      // prefix plus 8 characters of code, which rejects a line still being written.
      if (at != std::string::npos && o.size() >= at + 13) return o.substr(at + 5, 8);
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  void approve() override { command("approve"); }

 private:
  void command(const std::string& c) {
    std::fputs((c + "\n").c_str(), in_);
    // Without the flush the command would sit in our buffer while the caller polls for its effect.
    std::fflush(in_);
  }
  std::string output() {
    std::ifstream f(out_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::uint16_t pc_, phone_;
  std::string out_;
  FILE* in_ = nullptr;
};

std::unique_ptr<Target> make_target() {
  // An empty variable counts as unset.
  if (const char* cmd = std::getenv("KV_BRIDGE_HOST_CMD"); cmd && *cmd)
    return std::make_unique<External>(cmd);
  return std::make_unique<InProcess>();
}

// Pairs, claims a monitor view share, approves it and starts it; the phone key, or empty.
std::string start_share(Target& t) {
  // The order is fixed: the code buys the phone's key, the claim must exist before it can be
  // approved, and /start comes after the approval.
  Reply paired = post(t.phone(), "/pair", t.code());
  if (paired.status != 200) return {};
  if (post(t.pc(), "/claim", "monitor view", claim_key).status != 200) return {};
  t.approve();
  for (int i = 0; i < 100; ++i) {
    // Polls for up to 100 * 20 ms = 2 s. Running out is not an error here, because /start then
    // decides.
    if (post(t.pc(), "/status", "", claim_key).body.contains(" approved ")) break;
    std::this_thread::sleep_for(20ms);
  }
  if (post(t.pc(), "/start", "monitor", claim_key).body != "ok") return {};
  return paired.body;
}

void BM_FrameUploadToPhone(benchmark::State& state) {
  auto target = make_target();
  std::string phone_key = start_share(*target);
  if (phone_key.empty()) {
    state.SkipWithError("could not start a share");
    return;
  }
  std::string frame = "\xFF\xD8";
  // The resize counts the 2 start-marker bytes already there, so the 2 end-marker bytes bring the
  // frame to exactly 307200 bytes.
  frame.resize(300 * 1024 - 2, 'j');
  frame += "\xFF\xD9";

  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t received = 0;  // guarded by mu
  steady::time_point received_at;
  std::atomic<bool> stop{false};
  std::jthread phone([&] {
    std::uint64_t have = 0;
    while (!stop) {
      // The body names the last frame this phone has, and the X-Frame header of the answer gives
      // the number to send next time.
      Reply r = post(target->phone(), "/next", std::to_string(have), phone_key);
      auto at = r.head.find("X-Frame: ");
      if (r.status == 200 && at != std::string::npos && r.body.size() == frame.size()) {
        have = std::strtoull(r.head.c_str() + at + 9, nullptr, 10);
        std::scoped_lock l(mu);
        received = have;
        // Taken once the whole body has been read, and stored under the mutex together with the
        // number it belongs to.
        received_at = steady::now();
        cv.notify_all();
      }
    }
  });

  std::vector<double> latencies;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    auto t0 = steady::now();
    if (post(target->pc(), "/frame", frame, claim_key).status != 200) {
      state.SkipWithError("upload refused");
      break;
    }
    ++sent;
    std::unique_lock l(mu);
    // Compares a frame number with a count of uploads, so it relies on the bridge numbering this
    // share's frames 1, 2, 3. Waiting here before the next upload also keeps one frame from
    // replacing another.
    if (!cv.wait_for(l, 2s, [&] { return received >= sent; })) {
      state.SkipWithError("the phone did not get the frame");
      break;
    }
    double s = std::chrono::duration<double>(received_at - t0).count();
    latencies.push_back(s);
    state.SetIterationTime(s);
  }
  // The phone thread looks at the flag only between polls, so join waits for the request in
  // progress.
  stop = true;
  phone.join();
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1e3;
  // With 200 samples this is index 198; with 100 or fewer it is the slowest sample.
  state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e3;
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * frame.size()));
}
// Manual time makes the reported figure the upload-to-arrival latency passed to SetIterationTime,
// without the thread wake-up after it.
BENCHMARK(BM_FrameUploadToPhone)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
