// How the two computers reach each other before the channel opens: a direct listener on the
// inviting computer, or a room on the relay where both connect outward.
#pragma once
#include <functional>

#include "base/clock.h"
#include "base/net.h"
#include "channel/channel.h"
#include "channel/invite.h"

namespace kv {

constexpr std::string_view probe_bind = "0.0.0.0:0";
constexpr std::string_view probe_destination = "192.0.2.1:9";  // TEST-NET-1, discard: never sent to
constexpr int direct_backlog = 128;
constexpr Millis direct_poll_interval{70};
constexpr std::int64_t direct_wait_give_up_s = 179;  // more than this: fail before accepting
constexpr std::int64_t direct_wait_limit_s = 180;    // a channel opened at or after this is dropped
constexpr std::size_t direct_handshakes_max = 8;     // handshakes run at once; others wait to be accepted
constexpr Millis connect_timeout{5000};
constexpr Millis relay_io_timeout{4000};
constexpr Millis relay_host_poll{150};
constexpr Millis relay_retry_pause{300};
constexpr int relay_join_attempts = 3;

// Whether the attempt that runs this procedure is still the program's current one.
using StillCurrent = std::function<bool()>;
// Runs a function on a thread that its owner joins (the peer node's thread group).
using Spawn = std::function<void(std::function<void()>)>;

struct DirectListener {
  TcpListener listener;
  SocketAddrV4 addr;  // the address the other computer is told to connect to
};

// The route's local IPv4 address (found without sending anything) and a listener on it.
Result<DirectListener> open_direct_listener();

// Creating side of a direct invite. Accepts until one partner completes the handshake, the
// attempt stops being current, or 179 s pass. The listener is closed in every case. Each accepted
// connection shakes hands on its own thread (from `spawn`) under its own deadlines, so strangers
// that connect first and stall cannot make the partner time out: the first valid partner wins,
// and handshakes still running when this returns end by their deadlines and are dropped.
Result<SecureChannel> wait_direct(TcpListener listener, const InviteCode& invite, const StillCurrent& current,
                                  const Spawn& spawn, Clock& clock = system_clock());

// Joining side of a direct invite: one connection, initiator.
Result<SecureChannel> connect_direct(const InviteCode& invite);

struct RelayAttempt {
  bool host = false;  // created the invite: responder, waits in the room
  Instant deadline{};
};

// One relay attempt, as host or as joiner.
Result<SecureChannel> connect_relay(const InviteCode& invite, const RelayAttempt& attempt,
                                    const StillCurrent& current, Clock& clock = system_clock());

// What the runner does for a relay invite: one attempt for the host; up to three for a joiner,
// pausing 300 ms after an attempt that ended because the relay closed (room not open yet).
Result<SecureChannel> meet_on_relay(const InviteCode& invite, const RelayAttempt& attempt,
                                    const StillCurrent& current, Clock& clock = system_clock());

}  // namespace kv
