// The relay server: hosts register a room, a joiner for the same room is paired with its host, and
// from then on the relay copies bytes between the two connections unchanged.
//
// Wire (channel/relay_wire.h): each client sends one hello. A host gets "R" once registered and
// "P" when its joiner arrives; a joiner gets "P" at once or is closed when no host waits in its
// room. Nothing else is ever sent by the relay.
//
// Each of `loops` threads runs an event loop over its own readiness poller (epoll on Linux) and its
// own listener on the shared port (SO_REUSEPORT), and owns the rooms whose keyed hash falls to it:
// a connection whose hello names another loop's room is handed to that loop once, before it is
// registered or paired, so host and joiner always meet on one loop and forwarding takes no lock.
// The caps on open connections (in all and per source) are shared by the loops; each loop checks
// the time limits of its own connections. Memory per idle connection is a small fixed record. Bytes in flight
// sit in a conduit (a pipe moved with splice(2) on Linux, a memory buffer elsewhere) taken from a pool only
// while there are any, and a full conduit stops reading from the side that fills it (backpressure).
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  // A splice pipe that its sender keeps full (the socket holds as much again when it is) doubles,
  // up to this: a bulk transfer then costs fewer splices per byte while an interactive pair keeps
  // the small pipe. At most buffer_bytes: pipes never grow.
  std::size_t max_buffer_bytes = 256 * 1024;
  std::size_t spare_buffers = 256;  // empty conduits kept for reuse instead of being freed
  // Splice pipes held at once by all loops, spare ones included (two descriptors each). When they
  // are all in use a direction forwards through a memory buffer instead: a pair is never refused
  // for want of a pipe. See plan_descriptors().
  std::size_t max_pipes = SIZE_MAX;
  bool splice = true;  // false: plain memory buffers even where splice(2) exists
  int backlog = 1024;
};

struct Config {
  SocketAddrV4 listen{{0, 0, 0, 0}, relay_wire::port};
  Limits limits;
  Clock* clock = nullptr;  // nullptr: the system's monotonic clock
  // How often (in real time) the time limits are checked; they hold to within this much.
  Millis tick{250};
  // Event loops, one thread each. More than one needs a platform that shares a port between
  // listeners (can_share_port()).
  std::size_t loops = 1;
};

// Whether several listeners of this process can share one port (SO_REUSEPORT on Linux).
bool can_share_port();
// The loops a relay runs by default: one per core where the port can be shared, else one.
std::size_t default_loops();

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
  std::uint64_t handoffs = 0;         // connections moved to the loop that owns their room
  std::uint64_t pipes_in_use = 0;     // splice pipes holding bytes in flight now
  std::uint64_t pipes_open = 0;       // splice pipes held now, empty spares included
  std::array<std::uint64_t, close_reason_count> closes{};
  std::vector<std::uint64_t> pairs_open_by_loop;  // how the open pairs fall on the loops
  std::uint64_t closed(CloseReason r) const { return closes[static_cast<std::size_t>(r)]; }
};

// How the descriptors under an open file limit are shared out. Each connection costs one, each
// splice pipe two (a connection has at most one pipe toward it), and `reserve` stay for the
// process itself (standard streams, each loop's poller, wake-up and listener, metrics). Connections
// come first: --max-connections is lowered only when the limit cannot hold that many at all, and
// pipes get what is left, so that pairs stalled on a slow reader can hold every pipe and still no
// new connection fails to be accepted; the directions without a pipe copy through memory.
struct DescriptorPlan {
  std::size_t connections = 0;  // the cap on open connections that the limit can hold
  std::size_t pipes = 0;        // the cap on splice pipes
  std::size_t reserve = 0;
  std::uint64_t full = 0;  // the limit at which every allowed connection could have its pipe
};
// `open_files` 0: the platform has no such limit (then nothing is capped).
DescriptorPlan plan_descriptors(std::uint64_t open_files, std::size_t max_connections, std::size_t loops,
                                bool splice);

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
  // Runs the first event loop on this thread (the others on threads of their own) until stop().
  // Fails only if a poller itself fails.
  Status run();
  // Runs every loop on a background thread owned by this object.
  void start();
  // Ends run() soon. Thread-safe and async-signal-safe (a signal handler may call it).
  void stop();
  // Returns after every loop has finished a full round begun after this call, including a check of
  // the time limits against the clock. For tests that move a manual clock, or read counters.
  // After stop(), it returns once the loop has closed everything and ended.
  void sync();
  Counters counters() const;

  struct Core;
  struct Shared;

 private:
  RelayServer(std::unique_ptr<Shared> shared, std::vector<std::unique_ptr<Core>> cores);
  void start_loop(Core& core);
  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Core>> cores_;
  std::vector<std::thread> threads_;
};

}  // namespace kv::relay
