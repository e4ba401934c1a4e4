// The relay server: hosts register a room, a joiner for the same room is paired with its host, and
// from then on the relay copies bytes between the two connections unchanged.
//
// Wire (channel/relay_wire.h): each client sends one hello. A host gets "R" once registered and
// "P" when its joiner arrives; a joiner gets "P" at once or is closed when no host waits in its
// room. Nothing else is ever sent by the relay.
//
// One thread runs everything over a readiness poller (epoll on Linux). Memory per idle connection
// is a small fixed record. Bytes in flight sit in a conduit (a pipe moved with splice(2) on Linux,
// a memory buffer elsewhere) taken from a pool only while there are any, and a full conduit stops
// reading from the side that fills it (backpressure).
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/net.h"
#include "channel/relay_wire.h"

namespace kv::relay {

struct Limits {
  // A connection must have sent its whole hello by then.
  Duration hello_timeout = std::chrono::seconds(5);
  // A registered host waits this long for its joiner (the program's host gives up after 180 s).
  Duration host_wait = std::chrono::seconds(190);
  // A pair ends this long after it was made (a session lasts at most 15 minutes)...
  Duration pair_lifetime = std::chrono::minutes(16);
  // ...or when no byte has moved either way for this long.
  Duration pair_idle = std::chrono::seconds(60);
  // After the partner left and what was buffered toward a side went out, the relay sends FIN and
  // reads (and drops) for at most this long before closing, so the last bytes are not lost to a
  // reset.
  Duration linger = std::chrono::seconds(5);
  std::size_t max_connections = 20000;
  std::size_t max_per_source = 64;
  std::size_t buffer_bytes = 64 * 1024;  // conduit capacity per direction, while bytes are in flight
  std::size_t spare_buffers = 256;       // empty conduits kept for reuse instead of being freed
  bool splice = true;                    // false: plain memory buffers even where splice(2) exists
  int backlog = 1024;
};

struct Config {
  SocketAddrV4 listen{{0, 0, 0, 0}, relay_wire::port};
  Limits limits;
  Clock* clock = nullptr;  // nullptr: the system's monotonic clock
  // How often (in real time) the time limits are checked; they hold to within this much.
  Millis tick{250};
};

// Why a connection was closed. Every close is counted under exactly one reason.
enum class CloseReason : std::uint8_t {
  client_closed,   // the client closed or reset its own connection
  partner_closed,  // the other side of the pair went away
  bad_magic,       // the hello did not begin with "KV11"
  bad_role,        // the role byte was neither 'H' nor 'J'
  short_hello,     // closed before the whole hello arrived
  hello_timeout,   // the hello did not complete in time (silent clients too)
  no_host,         // a joiner for a room where no host waits
  room_busy,       // a joiner for a room that is already paired
  duplicate_host,  // a second host for a live room (the first one stays)
  early_data,      // a host sent bytes before it was paired
  host_wait,       // a host waited too long for its joiner
  pair_lifetime,   // the pair reached its maximum age
  pair_idle,       // nothing moved for too long
  server_full,     // the cap on open connections
  source_full,     // the cap on open connections from one address
  socket_error,    // any other failure of the connection
  shutdown,        // the relay stopped
  count_,
};
inline constexpr std::size_t close_reason_count = static_cast<std::size_t>(CloseReason::count_);
const char* close_reason_name(CloseReason r);

// A snapshot of the counters. Nothing here identifies a room or carries payload.
struct Counters {
  std::uint64_t accepted = 0;          // connections accepted in all
  std::uint64_t open = 0;              // connections open now
  std::uint64_t rooms_registered = 0;  // hosts registered in all
  std::uint64_t rooms_waiting = 0;     // hosts waiting now
  std::uint64_t pairs_made = 0;
  std::uint64_t pairs_open = 0;
  std::uint64_t bytes_forwarded = 0;  // both directions
  std::uint64_t accept_failures = 0;  // accept calls that failed (descriptor exhaustion and others)
  std::array<std::uint64_t, close_reason_count> closes{};
  std::uint64_t closed(CloseReason r) const { return closes[static_cast<std::size_t>(r)]; }
};

// One line of counters, e.g. for standard output on shutdown.
std::string format_counters(const Counters& c);

class RelayServer {
 public:
  // Binds the listener; nothing is accepted until run() or start().
  static Result<std::unique_ptr<RelayServer>> create(const Config& config);
  ~RelayServer();  // stops and joins a background loop; closes every connection
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  SocketAddrV4 local_addr() const;
  // Runs the event loop on this thread until stop(). Fails only if the poller itself fails.
  Status run();
  // Runs the loop on a background thread owned by this object.
  void start();
  // Ends run() soon. Thread-safe and async-signal-safe (a signal handler may call it).
  void stop();
  // Returns after the loop has finished a full round begun after this call, including a check of
  // the time limits against the clock. For tests that move a manual clock, or read counters.
  // After stop(), it returns once the loop has closed everything and ended.
  void sync();
  Counters counters() const;

  struct Core;

 private:
  explicit RelayServer(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace kv::relay
