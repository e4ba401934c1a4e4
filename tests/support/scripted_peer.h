// The other end of a session, played line by line by a test: a SecureChannel on loopback that the
// test drives itself, to send what a well-behaved peer never would and to read exactly what the
// node under test sends. Also small helpers for tests that run PeerNodes.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/net.h"
#include "base/net_sys.h"
#include "channel/channel.h"
#include "channel/invite.h"
#include "channel/rendezvous.h"
#include "peer/peer.h"

namespace kvtest {

// Polls `pred` every few milliseconds of real time until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// DIRECT on loopback: the default-route address is another interface, which tests never use.
// With `send_buffer`, the node's accepted connections hold only that much unsent (a fixed buffer,
// not the system's growing one): its writes then fill the socket, as on a slow line.
inline kv::PeerNode::ListenerOpener loopback_listener_opener(int send_buffer = 0) {
  return [send_buffer]() -> kv::Result<kv::DirectListener> {
    auto l = kv::TcpListener::bind(kv::SocketAddrV4{{127, 0, 0, 1}, 0});
    if (!l) return kv::fail(l.error());
    if (send_buffer > 0)
      if (auto r = kv::sys::set_buffer(l->native(), true, send_buffer); !r) return kv::fail(r.error());
    auto addr = l->local_addr();
    if (!addr) return kv::fail(addr.error());
    return kv::DirectListener{std::move(*l), *addr};
  };
}

// A loopback port with nothing listening on it.
inline std::uint16_t closed_loopback_port() {
  auto l = kv::TcpListener::bind(kv::SocketAddrV4{{127, 0, 0, 1}, 0});
  if (!l) kv::fatal("loopback listener");
  return l->local_addr()->port;
}

// Points relay invites at a relay of the test for the scope of one test, then restores the endpoint.
class RelayEndpointOverride {
 public:
  explicit RelayEndpointOverride(std::optional<kv::SocketAddrV4> endpoint) {
    kv::override_default_relay_endpoint_for_tests(endpoint);
  }
  ~RelayEndpointOverride() { kv::override_default_relay_endpoint_for_tests(saved_); }
  RelayEndpointOverride(const RelayEndpointOverride&) = delete;
  RelayEndpointOverride& operator=(const RelayEndpointOverride&) = delete;

 private:
  std::optional<kv::SocketAddrV4> saved_ = kv::default_relay_endpoint();
};

class ScriptedPeer {
 public:
  // Waits for a node that joins `invite` (a direct loopback invite made by listen()).
  struct Listening {
    kv::TcpListener listener;
    kv::InviteCode invite;
    std::string text() const { return kv::format_invite(invite); }
    // Accepts the node's connection and completes the handshake as the responder.
    std::optional<ScriptedPeer> accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
      auto s = listener.accept_within(limit);
      if (!s) return std::nullopt;
      auto ch = kv::SecureChannel::open(std::move(*s), invite, false, kv::prologue_peer);
      if (!ch) return std::nullopt;
      return ScriptedPeer(std::move(*ch));
    }
  };

  static Listening listen() {
    auto l = kv::TcpListener::bind(kv::SocketAddrV4{{127, 0, 0, 1}, 0});
    if (!l) kv::fatal("loopback listener");
    auto port = l->local_addr()->port;
    return Listening{std::move(*l), kv::new_direct_invite({127, 0, 0, 1}, port)};
  }

  // Joins an invite the node made: a direct one on loopback, or a room on the relay of the tests.
  static std::optional<ScriptedPeer> join(const std::string& invite_text) {
    auto invite = kv::parse_invite(invite_text);
    if (!invite) return std::nullopt;
    auto ch = invite->relay_room
                  ? kv::meet_on_relay(
                        *invite, kv::RelayAttempt{false, kv::system_clock().now() + std::chrono::seconds(20)},
                        [] { return true; })
                  : kv::connect_direct(*invite);
    if (!ch) return std::nullopt;
    return ScriptedPeer(std::move(*ch));
  }

  explicit ScriptedPeer(kv::SecureChannel ch) : ch_(std::move(ch)) {}

  bool send(std::string_view line) { return ch_.send_text(line).has_value(); }
  bool send_bytes(std::span<const std::uint8_t> b) { return ch_.send(b).has_value(); }

  // The next line that is not PING; nothing when the channel failed or `limit` passed.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto ready = ch_.wait_readable(kv::Millis(20));
      if (!ready) return std::nullopt;
      if (!*ready) continue;
      auto t = ch_.receive_text();
      if (!t) return std::nullopt;
      if (*t != "PING") return *t;
    }
    return std::nullopt;
  }

  // True once the node has closed the channel (PINGs on the way are skipped); false when another
  // line arrives first or `limit` passes.
  bool closed_by_node(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto ready = ch_.wait_readable(kv::Millis(20));
      if (!ready) return false;
      if (!*ready) continue;
      auto t = ch_.receive_text();
      if (!t)
        return t.error().kind == kv::ErrorKind::end_of_input ||
               t.error().kind == kv::ErrorKind::connection_reset;
      if (*t != "PING") return false;
    }
    return false;
  }

  kv::SecureChannel& channel() { return ch_; }

 private:
  kv::SecureChannel ch_;
};

}  // namespace kvtest
