// Helpers for tests that run PeerNodes: a consent question that stays open until the test lets it
// answer, and a request that is sent and then waited for.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "peer/peer.h"
#include "support/fake_desk.h"
#include "support/scripted_peer.h"

namespace kvtest {

// Installed as a FakeDesk's on_ask: every question stays open until release(). Release it before
// the node goes away, or the node's destructor waits for the answer thread forever.
class ConsentGate {
 public:
  void install(FakeDesk& desk) {
    desk.on_ask = [this](const std::string&) {
      std::unique_lock l(mu_);
      ++asked_;
      cv_.notify_all();
      cv_.wait(l, [this] { return released_; });
    };
  }
  // True once `n` questions in all have been opened.
  bool wait_asked(int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return asked_ >= n; });
  }
  void release() {
    std::scoped_lock l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int asked_ = 0;          // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

// Sends a request word and waits for its result; "reply X" when the command itself answered X.
inline std::string ask(kv::PeerNode& node, const std::string& word,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const std::string reply = node.run_command(word);
  if (reply != "PENDING") return "reply " + reply;
  std::string result;
  wait_until(
      [&] {
        result = node.run_command("RESULT");
        return result != "PENDING";
      },
      limit);
  return result;
}

inline bool wait_connected(kv::PeerNode& node, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return wait_until([&] { return node.run_command("RESULT") == "CONNECTED"; }, limit);
}

// The node joins a peer played by the test over a direct loopback invite (a direct join never
// sleeps on the node's clock, so this works with a manual clock too).
inline std::optional<ScriptedPeer> join_scripted_peer(kv::PeerNode& node) {
  auto listening = ScriptedPeer::listen();
  if (node.run_command("JOIN " + listening.text()) != "CONNECTING") return std::nullopt;
  auto peer = listening.accept();
  if (!peer || !wait_connected(node)) return std::nullopt;
  return peer;
}

}  // namespace kvtest
