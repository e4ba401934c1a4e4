#include "relay.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/random.h"
#include "base/u128.h"
#include "poller.h"
#include "process.h"

namespace kv::relay {

namespace {

namespace wire = relay_wire;

constexpr std::uint64_t listener_token = ~std::uint64_t{0} - 1;
constexpr std::uint32_t no_slot = ~std::uint32_t{0};
// Work done for one ready socket before the loop moves on, so that one fast pair cannot starve
// the others (the poller is level-triggered: what is left is reported again).
constexpr int reads_per_event = 4;
constexpr int drain_reads_per_event = 16;
constexpr int accepts_per_event = 64;

enum class State : std::uint8_t {
  free,      // slot unused
  hello,     // reading the 21-byte hello
  waiting,   // a registered host without its joiner
  paired,    // forwarding
  flushing,  // the partner left: sending what was buffered toward this side
  draining,  // FIN sent: reading and dropping until the client closes or the linger time ends
};

struct Conn {
  Socket sock = no_socket;
  std::uint32_t gen = 0;
  std::uint32_t peer = no_slot;
  std::uint32_t source = 0;
  State state = State::free;
  bool in_room = false;     // this host holds its room (waiting or paired)
  bool registered = false;  // known to the poller (a new connection is not until its first read)
  std::uint8_t hello_len = 0;
  std::uint8_t ctl_len = 0;
  std::uint8_t ctl[wire::max_answers] = {};  // answer bytes not yet sent: at most "R" then "P"
  unsigned interest = 0;
  CloseReason reason = CloseReason::socket_error;  // counted at the final close of flushing/draining
  Instant since{};                                 // accepted, registered, paired or draining since
  Instant active{};                                // a byte last moved (paired and flushing)
  wire::Hello hello{};
  std::unique_ptr<Conduit> out;  // bytes on their way to this connection, while there are any
};

// Rooms are chosen by clients, so the table's hash is keyed per process: nobody can aim many
// rooms at one bucket.
struct RoomHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(u128 room) const {
    std::uint64_t lo = static_cast<std::uint64_t>(room) ^ k0;
    std::uint64_t hi = static_cast<std::uint64_t>(room >> 64) ^ k1;
    std::uint64_t h = lo * 0x9E3779B97F4A7C15ull;
    h ^= (hi + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }
};

// Written only by the loop thread, read by any: plain relaxed loads and stores.
struct Stat {
  std::atomic<std::uint64_t> v{0};
  void add(std::uint64_t n = 1) { v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  void sub(std::uint64_t n = 1) { v.store(v.load(std::memory_order_relaxed) - n, std::memory_order_relaxed); }
  std::uint64_t get() const { return v.load(std::memory_order_relaxed); }
};

CloseReason reason_for(const Error& e) {
  switch (e.kind) {
    case ErrorKind::connection_reset:
    case ErrorKind::connection_aborted:
    case ErrorKind::broken_pipe:
    case ErrorKind::not_connected:
      return CloseReason::client_closed;
    default:
      return CloseReason::socket_error;
  }
}

std::uint32_t ip_key(const std::array<std::uint8_t, 4>& ip) {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
}

// Open connections per source address, shared by the loops. Only accepting and closing touch it,
// never forwarding; the stripes keep loops that accept from different sources apart.
class SourceTable {
 public:
  // Counts one more connection from `ip` unless it already has `max`.
  bool try_add(std::uint32_t ip, std::size_t max) {
    Stripe& st = stripe(ip);
    std::scoped_lock l(st.mu);
    auto [it, fresh] = st.open.try_emplace(ip, 0);
    if (it->second >= max) {
      if (fresh) st.open.erase(it);
      return false;
    }
    ++it->second;
    return true;
  }

  void release(std::uint32_t ip) {
    Stripe& st = stripe(ip);
    std::scoped_lock l(st.mu);
    if (auto it = st.open.find(ip); it != st.open.end() && --it->second == 0) st.open.erase(it);
  }

 private:
  static constexpr std::size_t stripes = 64;
  struct Stripe {
    std::mutex mu;
    std::unordered_map<std::uint32_t, std::uint32_t> open;
  };
  Stripe& stripe(std::uint32_t ip) { return stripes_[(ip * 0x9E3779B1u) >> 26]; }
  std::array<Stripe, stripes> stripes_;
};
static_assert((std::uint32_t{1} << (32 - 26)) == 64);

// Which loop owns each live room, shared by the loops when there are several. A new room goes to
// the loop that owns the fewest (the one that read the hello when it is among them), so that a
// few busy pairs do not pile up on one loop as they can when a hash picks it; a joiner finds its
// host's loop here. Only hellos and rooms that end touch it, never forwarding; the stripes keep
// loops apart, and the keyed hash keeps anyone from aiming rooms at one stripe.
class RoomDirectory {
 public:
  void init(std::size_t loops, RoomHash hash) {
    owned_ = std::vector<std::atomic<std::size_t>>(loops);
    for (Stripe& st : stripes_) st.owner = decltype(st.owner)(16, hash);
    hash_ = hash;
  }

  // The loop that owns `room`: the one already named for it, or else the least loaded, which
  // `here` is when it owns no more than any other.
  std::size_t claim(u128 room, std::size_t here) {
    Stripe& st = stripe(room);
    std::scoped_lock l(st.mu);
    if (auto it = st.owner.find(room); it != st.owner.end()) return it->second;
    std::size_t best = here;
    for (std::size_t i = 0; i < owned_.size(); ++i) {
      if (owned_[i].load(std::memory_order_relaxed) < owned_[best].load(std::memory_order_relaxed)) best = i;
    }
    st.owner.emplace(room, static_cast<std::uint32_t>(best));
    owned_[best].fetch_add(1, std::memory_order_relaxed);
    return best;
  }

  // The loop that owns `room`, if any does.
  std::optional<std::size_t> find(u128 room) {
    Stripe& st = stripe(room);
    std::scoped_lock l(st.mu);
    if (auto it = st.owner.find(room); it != st.owner.end()) return it->second;
    return std::nullopt;
  }

  // The room has ended on its loop `owner`; an entry that names another loop (a new host claimed
  // the room after it ended) stays.
  void release(u128 room, std::size_t owner) {
    Stripe& st = stripe(room);
    std::scoped_lock l(st.mu);
    if (auto it = st.owner.find(room); it != st.owner.end() && it->second == owner) {
      st.owner.erase(it);
      owned_[owner].fetch_sub(1, std::memory_order_relaxed);
    }
  }

 private:
  static constexpr std::size_t stripes = 64;
  struct Stripe {
    std::mutex mu;
    std::unordered_map<u128, std::uint32_t, RoomHash> owner;
  };
  Stripe& stripe(u128 room) { return stripes_[(hash_(room) >> 20) % stripes]; }
  std::array<Stripe, stripes> stripes_;
  std::vector<std::atomic<std::size_t>> owned_;
  RoomHash hash_;
};

// A connection on its way from the loop that accepted it to the loop that owns its room: its hello
// is complete and nothing has been answered yet.
struct Handoff {
  Socket sock = no_socket;
  std::uint32_t source = 0;
  Instant since{};
  wire::Hello hello{};
};

}  // namespace

DescriptorPlan plan_descriptors(std::uint64_t open_files, std::size_t max_connections, std::size_t loops,
                                bool splice) {
  DescriptorPlan p;
  // Standard streams, each loop's poller, wake-up and listener, the metrics listener and the one
  // client it serves, and some slack for the C library.
  p.reserve = 3 + 3 * loops + 2 + 16;
  p.full = p.reserve + 3 * std::uint64_t{max_connections};
  if (open_files == 0) {
    p.connections = max_connections;
    p.pipes = splice ? SIZE_MAX : 0;
    return p;
  }
  const std::uint64_t usable = open_files > p.reserve ? open_files - p.reserve : 1;
  p.connections = static_cast<std::size_t>(std::min<std::uint64_t>(max_connections, usable));
  p.pipes =
      splice ? static_cast<std::size_t>(std::min<std::uint64_t>(p.connections, (usable - p.connections) / 2))
             : 0;
  return p;
}

std::size_t default_loops() {
  if (!can_share_port()) return 1;
  return usable_cores();
}

// What the loops share: the caps that hold across them and the map from a room to its loop.
struct RelayServer::Shared {
  Limits limits;
  std::vector<Core*> cores;
  RoomHash owner_hash;  // keyed per process like the room tables, so nobody can aim rooms at a stripe
  std::atomic<std::uint64_t> open_all{0};
  // Splice pipes held by all loops, spares included; at most limits.max_pipes.
  std::atomic<std::size_t> pipes_held{0};
  // How far the pipes of a fast sender may grow, within the kernel's allowance for one user.
  PipeGrowth growth;
  SourceTable sources;

  bool take_pipe_place() {
    if (pipes_held.fetch_add(1, std::memory_order_relaxed) < limits.max_pipes) return true;
    pipes_held.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  void leave_pipe_place() { pipes_held.fetch_sub(1, std::memory_order_relaxed); }

  RoomDirectory directory;  // with more than one loop

  // Takes a place for a new connection, or says which cap refused it.
  CloseReason admit(std::uint32_t source) {
    if (open_all.fetch_add(1, std::memory_order_relaxed) >= limits.max_connections) {
      open_all.fetch_sub(1, std::memory_order_relaxed);
      return CloseReason::server_full;
    }
    if (!sources.try_add(source, limits.max_per_source)) {
      open_all.fetch_sub(1, std::memory_order_relaxed);
      return CloseReason::source_full;
    }
    return CloseReason::count_;
  }

  void leave(std::uint32_t source) {
    sources.release(source);
    open_all.fetch_sub(1, std::memory_order_relaxed);
  }
};

const char* close_reason_name(CloseReason r) {
  switch (r) {
    case CloseReason::client_closed:
      return "client_closed";
    case CloseReason::partner_closed:
      return "partner_closed";
    case CloseReason::bad_magic:
      return "bad_magic";
    case CloseReason::bad_role:
      return "bad_role";
    case CloseReason::short_hello:
      return "short_hello";
    case CloseReason::hello_timeout:
      return "hello_timeout";
    case CloseReason::no_host:
      return "no_host";
    case CloseReason::room_busy:
      return "room_busy";
    case CloseReason::duplicate_host:
      return "duplicate_host";
    case CloseReason::early_data:
      return "early_data";
    case CloseReason::host_wait:
      return "host_wait";
    case CloseReason::pair_lifetime:
      return "pair_lifetime";
    case CloseReason::pair_idle:
      return "pair_idle";
    case CloseReason::server_full:
      return "server_full";
    case CloseReason::source_full:
      return "source_full";
    case CloseReason::socket_error:
      return "socket_error";
    case CloseReason::shutdown:
      return "shutdown";
    case CloseReason::count_:
      break;
  }
  return "?";
}

std::string format_counters(const Counters& c) {
  std::string s = "connections " + std::to_string(c.accepted) + " (open " + std::to_string(c.open) +
                  "), rooms " + std::to_string(c.rooms_registered) + " (waiting " +
                  std::to_string(c.rooms_waiting) + "), pairs " + std::to_string(c.pairs_made) + " (open " +
                  std::to_string(c.pairs_open) + "), bytes forwarded " + std::to_string(c.bytes_forwarded) +
                  ", accept failures " + std::to_string(c.accept_failures) + ", closes:";
  bool any = false;
  for (std::size_t i = 0; i < close_reason_count; ++i) {
    if (c.closes[i] == 0) continue;
    s += std::string(any ? ", " : " ") + close_reason_name(static_cast<CloseReason>(i)) + " " +
         std::to_string(c.closes[i]);
    any = true;
  }
  if (!any) s += " none";
  return s;
}

struct RelayServer::Core {
  Config cfg;
  Shared& shared;
  std::size_t index;  // this loop's place in shared.cores
  Clock& clock;
  std::unique_ptr<Poller> poller;
  Socket listener = no_socket;
  SocketAddrV4 bound;
  bool accepting = true;  // the listener is registered for reading

  std::vector<Conn> conns;
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<u128, std::uint32_t, RoomHash> rooms;
  std::vector<std::unique_ptr<Conduit>> spare_pipes;
  std::vector<std::unique_ptr<Conduit>> spare_memory;
  std::vector<PollEvent> events;
  Instant now{};
  Instant next_sweep{};

  Stat accepted, open, rooms_registered, rooms_waiting, pairs_made, pairs_open, bytes_forwarded,
      accept_failures, handoffs, pipes_spare;
  std::array<Stat, close_reason_count> closes;

  // Connections handed over by other loops. The lock is taken once per handed-over connection,
  // never for bytes.
  std::mutex inbox_mu;
  std::vector<Handoff> inbox;  // guarded by inbox_mu
  std::vector<Handoff> inbox_taken;
  std::atomic<bool> inbox_pending{false};

  std::atomic<bool> stop_requested{false};
  std::atomic<std::uint64_t> sync_wanted{0};
  std::mutex sync_mu;
  std::condition_variable sync_cv;
  std::uint64_t sync_done = 0;  // guarded by sync_mu
  bool loop_running = false;    // guarded by sync_mu

  Core(const Config& c, Shared& sh, std::size_t i, std::unique_ptr<Poller> p, Socket l)
      : cfg(c),
        shared(sh),
        index(i),
        clock(c.clock ? *c.clock : system_clock()),
        poller(std::move(p)),
        listener(l) {
    u128 key = random_u128();
    rooms =
        decltype(rooms)(64, RoomHash{static_cast<std::uint64_t>(key), static_cast<std::uint64_t>(key >> 64)});
  }

  ~Core() {
    for (std::uint32_t i = 0; i < conns.size(); ++i) {
      if (conns[i].state != State::free) close_socket(conns[i].sock);
    }
    if (listener != no_socket) {
      poller->remove(listener);
      close_socket(listener);
    }
    // Handed over after this loop had stopped.
    std::scoped_lock l(inbox_mu);
    for (const Handoff& h : inbox) close_socket(h.sock);
  }

  static std::uint64_t token(std::uint32_t idx, std::uint32_t gen) {
    return (std::uint64_t{gen} << 32) | idx;
  }

  // ---- conduits ----

  static std::unique_ptr<Conduit> pop(std::vector<std::unique_ptr<Conduit>>& from) {
    auto b = std::move(from.back());
    from.pop_back();
    return b;
  }

  // A pipe while the budget has one, else a memory buffer.
  std::unique_ptr<Conduit> take_conduit() {
    if (!spare_pipes.empty()) {
      pipes_spare.sub();
      return pop(spare_pipes);
    }
    if (cfg.limits.splice && shared.take_pipe_place()) {
      auto b = make_conduit(cfg.limits.buffer_bytes, &shared.growth);
      if (b->is_pipe()) return b;
      shared.leave_pipe_place();  // no pipe to be had (descriptors taken by something else)
      return b;
    }
    if (!spare_memory.empty()) return pop(spare_memory);
    return make_memory_conduit(cfg.limits.buffer_bytes);
  }

  // Only an empty conduit is kept for reuse; one still holding bytes of a closed pair goes. A pipe
  // is closed instead of kept once the pipes are scarce, so that another loop can have its place.
  void release_conduit(std::unique_ptr<Conduit>& b) {
    if (!b) return;
    const bool empty = b->size() == 0;
    if (b->is_pipe()) {
      const std::size_t cap = cfg.limits.max_pipes;
      const bool scarce = shared.pipes_held.load(std::memory_order_relaxed) > cap - cap / 4;
      if (empty && !scarce && spare_pipes.size() < cfg.limits.spare_buffers) {
        spare_pipes.push_back(std::move(b));
        pipes_spare.add();
        return;
      }
      b.reset();
      shared.leave_pipe_place();
      return;
    }
    if (empty && spare_memory.size() < cfg.limits.spare_buffers) spare_memory.push_back(std::move(b));
    b.reset();
  }

  // ---- slots and interest ----

  // What the connection waits for in its state: reading, writing, both or only breakage.
  unsigned wanted(const Conn& c) const {
    unsigned want = 0;
    bool to_send = c.ctl_len > 0 || (c.out && c.out->size() > 0);
    switch (c.state) {
      case State::hello:
      case State::draining:
        want = want_read;
        break;
      case State::waiting:
        want = want_read | (to_send ? want_write : 0u);
        break;
      case State::paired: {
        const Conn& p = conns[c.peer];
        // Backpressure: read from this side only while the buffer toward the partner has room.
        bool room = !p.out || !p.out->full();
        want = (room ? want_read : 0u) | (to_send ? want_write : 0u);
        break;
      }
      case State::flushing:
        want = to_send ? want_write : 0u;
        break;
      case State::free:
        break;
    }
    return want;
  }

  void update_interest(std::uint32_t idx) {
    Conn& c = conns[idx];
    if (!c.registered || c.state == State::free) return;
    unsigned want = wanted(c);
    if (want == c.interest) return;
    if (poller->modify(c.sock, token(idx, c.gen), want)) c.interest = want;
  }

  void pause_accepting() {
    if (!accepting) return;
    if (poller->modify(listener, listener_token, 0)) accepting = false;
  }

  void resume_accepting() {
    if (accepting) return;
    if (poller->modify(listener, listener_token, want_read)) accepting = true;
  }

  u128 room_of(const Conn& c) const { return wire::hello_room(c.hello); }

  void leave_room(Conn& c) {
    if (!c.in_room) return;
    rooms.erase(room_of(c));
    if (shared.cores.size() > 1) shared.directory.release(room_of(c), index);
    if (c.state == State::waiting) rooms_waiting.sub();
    c.in_room = false;
  }

  // Closes one connection and frees its slot. A paired partner is the caller's business.
  void close_conn(std::uint32_t idx, CloseReason why) {
    Conn& c = conns[idx];
    leave_room(c);
    closes[static_cast<std::size_t>(why)].add();
    open.sub();
    poller->forget(c.sock);
    close_socket(c.sock);
    shared.leave(c.source);
    release_conduit(c.out);
    std::uint32_t gen = c.gen + 1;
    c = Conn{};
    c.gen = gen;
    free_slots.push_back(idx);
    resume_accepting();
  }

  // This side of a pair is gone: close it, let the partner receive what was already buffered
  // toward it, then close the partner too.
  void end_pair(std::uint32_t idx, CloseReason why) {
    std::uint32_t pidx = conns[idx].peer;
    Conn& p = conns[pidx];
    leave_room(p);
    pairs_open.sub();
    close_conn(idx, why);
    p.peer = no_slot;
    p.state = State::flushing;
    p.reason = CloseReason::partner_closed;
    p.active = now;
    flush(pidx);
  }

  // Both sides at once, for the limits: nothing more is delivered.
  void close_pair(std::uint32_t idx, CloseReason why) {
    std::uint32_t pidx = conns[idx].peer;
    pairs_open.sub();
    close_conn(idx, why);
    close_conn(pidx, why);
  }

  // A connection that failed while sending or receiving, in whatever state it was.
  void fail_conn(std::uint32_t idx, CloseReason why) {
    Conn& c = conns[idx];
    if (c.state == State::paired) {
      end_pair(idx, why);
    } else if (c.state == State::flushing || c.state == State::draining) {
      close_conn(idx, c.reason);
    } else {
      close_conn(idx, why);
    }
  }

  void start_draining(std::uint32_t idx) {
    Conn& c = conns[idx];
    shutdown_send(c.sock);
    release_conduit(c.out);
    c.state = State::draining;
    c.since = now;
    update_interest(idx);
  }

  // Sends what is queued toward this connection. False when the connection was closed meanwhile.
  bool flush(std::uint32_t idx) {
    Conn& c = conns[idx];
    while (c.ctl_len > 0) {
      auto n = send_some(c.sock, std::span<const std::uint8_t>(c.ctl, c.ctl_len));
      if (!n) {
        if (n.error().kind == ErrorKind::would_block) break;
        fail_conn(idx, reason_for(n.error()));
        return false;
      }
      std::memmove(c.ctl, c.ctl + *n, c.ctl_len - *n);
      c.ctl_len = static_cast<std::uint8_t>(c.ctl_len - *n);
    }
    bool freed_space = false;
    if (c.ctl_len == 0 && c.out) {
      while (c.out->size() > 0) {
        auto n = c.out->drain(c.sock);
        if (!n) {
          if (n.error().kind == ErrorKind::would_block) break;
          fail_conn(idx, reason_for(n.error()));
          return false;
        }
        if (*n == 0) break;
        bytes_forwarded.add(*n);
        freed_space = true;
        c.active = now;
        if (c.peer != no_slot) conns[c.peer].active = now;
      }
      if (c.out->size() == 0) release_conduit(c.out);
    }
    bool pending = c.ctl_len > 0 || c.out;
    if (c.state == State::flushing && !pending) {
      start_draining(idx);
      return true;
    }
    update_interest(idx);
    if (freed_space && c.state == State::paired) update_interest(c.peer);
    return true;
  }

  void queue_answer(Conn& c, std::uint8_t byte) { c.ctl[c.ctl_len++] = byte; }

  // ---- reading ----

  void on_hello(std::uint32_t idx) {
    Conn& c = conns[idx];
    u128 room = room_of(c);
    const bool host = c.hello[wire::role_offset] == wire::role_host;
    if (shared.cores.size() > 1) {
      // A host claims its room for the least loaded loop (or finds the loop that has it); a joiner
      // goes where its host is, and where none is it is closed here at once.
      std::optional<std::size_t> owner =
          host ? shared.directory.claim(room, index) : shared.directory.find(room);
      if (!owner) return close_conn(idx, CloseReason::no_host);
      if (*owner != index) return hand_off(idx, *shared.cores[*owner]);
    }
    auto it = rooms.find(room);
    if (host) {
      if (it != rooms.end()) return close_conn(idx, CloseReason::duplicate_host);
      rooms.emplace(room, idx);
      c.in_room = true;
      c.state = State::waiting;
      c.since = now;
      rooms_registered.add();
      rooms_waiting.add();
      queue_answer(c, wire::answer_registered);
      flush(idx);
      return;
    }
    if (it == rooms.end()) return close_conn(idx, CloseReason::no_host);
    std::uint32_t hidx = it->second;
    if (conns[hidx].state != State::waiting) return close_conn(idx, CloseReason::room_busy);
    Conn& h = conns[hidx];
    rooms_waiting.sub();
    pairs_made.add();
    pairs_open.add();
    h.state = c.state = State::paired;
    h.peer = idx;
    c.peer = hidx;
    h.since = c.since = now;
    h.active = c.active = now;
    queue_answer(h, wire::answer_paired);
    queue_answer(c, wire::answer_paired);
    if (!flush(hidx)) return;  // the host vanished: the joiner is now flushing its empty queue
    flush(idx);
  }

  // Moves a connection whose hello is complete to the loop that owns its room. It stays counted
  // against the caps; only the loop that holds it changes.
  void hand_off(std::uint32_t idx, Core& to) {
    Conn& c = conns[idx];
    Handoff h{c.sock, c.source, c.since, c.hello};
    if (c.registered) poller->remove(c.sock);
    open.sub();
    handoffs.add();
    release_conduit(c.out);
    std::uint32_t gen = c.gen + 1;
    c = Conn{};
    c.gen = gen;
    free_slots.push_back(idx);
    {
      std::scoped_lock l(to.inbox_mu);
      to.inbox.push_back(h);
    }
    if (!to.inbox_pending.exchange(true, std::memory_order_acq_rel)) to.poller->wake();
  }

  std::uint32_t take_slot() {
    if (!free_slots.empty()) {
      std::uint32_t idx = free_slots.back();
      free_slots.pop_back();
      return idx;
    }
    conns.emplace_back();
    return static_cast<std::uint32_t>(conns.size() - 1);
  }

  void adopt_handoffs() {
    if (!inbox_pending.exchange(false, std::memory_order_acq_rel)) return;
    {
      std::scoped_lock l(inbox_mu);
      inbox_taken.swap(inbox);
    }
    for (const Handoff& h : inbox_taken) {
      std::uint32_t idx = take_slot();
      Conn& c = conns[idx];
      if (!poller->add(h.sock, token(idx, c.gen), want_read)) {
        // A host's claim on its room goes with it, unless the room lives here already.
        const u128 room = wire::hello_room(h.hello);
        if (h.hello[wire::role_offset] == wire::role_host && !rooms.contains(room))
          shared.directory.release(room, index);
        close_socket(h.sock);
        shared.leave(h.source);
        closes[static_cast<std::size_t>(CloseReason::socket_error)].add();
        free_slots.push_back(idx);
        continue;
      }
      c.registered = true;
      c.sock = h.sock;
      c.state = State::hello;
      c.source = h.source;
      c.since = h.since;
      c.interest = want_read;
      c.hello = h.hello;
      c.hello_len = static_cast<std::uint8_t>(wire::hello_size);
      open.add();
      on_hello(idx);
    }
    inbox_taken.clear();
  }

  void read_hello(std::uint32_t idx) {
    Conn& c = conns[idx];
    auto n = receive(c.sock,
                     std::span<std::uint8_t>(c.hello.data() + c.hello_len, wire::hello_size - c.hello_len));
    if (!n) {
      if (n.error().kind != ErrorKind::would_block) close_conn(idx, reason_for(n.error()));
      return;
    }
    if (*n == 0) return close_conn(idx, CloseReason::short_hello);
    std::size_t from = c.hello_len;
    c.hello_len = static_cast<std::uint8_t>(c.hello_len + *n);
    for (std::size_t i = from; i < std::min(std::size_t{c.hello_len}, wire::magic_size); ++i) {
      if (c.hello[wire::magic_offset + i] != wire::magic[i]) return close_conn(idx, CloseReason::bad_magic);
    }
    if (c.hello_len > wire::role_offset && c.hello[wire::role_offset] != wire::role_host &&
        c.hello[wire::role_offset] != wire::role_joiner) {
      return close_conn(idx, CloseReason::bad_role);
    }
    if (c.hello_len == wire::hello_size) on_hello(idx);
  }

  // A waiting host has nothing to say until it is paired; any byte is a protocol breach.
  void read_waiting(std::uint32_t idx) {
    std::uint8_t byte;
    auto n = receive(conns[idx].sock, std::span<std::uint8_t>(&byte, 1));
    if (!n) {
      if (n.error().kind != ErrorKind::would_block) close_conn(idx, reason_for(n.error()));
      return;
    }
    close_conn(idx, *n == 0 ? CloseReason::client_closed : CloseReason::early_data);
  }

  void forward_from(std::uint32_t idx) {
    for (int round = 0; round < reads_per_event; ++round) {
      Conn& c = conns[idx];
      std::uint32_t pidx = c.peer;
      Conn& p = conns[pidx];
      if (!p.out) p.out = take_conduit();
      if (p.out->full()) break;  // wait until the partner takes some
      auto n = p.out->fill(c.sock);
      if (!n || *n == 0) {
        if (p.out->size() == 0) release_conduit(p.out);
        if (n) return end_pair(idx, CloseReason::client_closed);
        if (n.error().kind != ErrorKind::would_block) return end_pair(idx, reason_for(n.error()));
        break;
      }
      c.active = p.active = now;
      if (!flush(pidx)) return;  // the partner failed; this side is flushing now
    }
    update_interest(idx);
  }

  void drain(std::uint32_t idx) {
    std::uint8_t scratch[4096];
    for (int i = 0; i < drain_reads_per_event; ++i) {
      auto n = receive(conns[idx].sock, scratch);
      if (!n && n.error().kind == ErrorKind::would_block) return;
      if (!n || *n == 0) return close_conn(idx, conns[idx].reason);
    }
  }

  void on_readable(std::uint32_t idx) {
    switch (conns[idx].state) {
      case State::hello:
        return read_hello(idx);
      case State::waiting:
        return read_waiting(idx);
      case State::paired:
        return forward_from(idx);
      case State::draining:
        return drain(idx);
      case State::flushing:
      case State::free:
        return;
    }
  }

  // ---- accepting ----

  void accept_ready() {
    for (int i = 0; i < accepts_per_event; ++i) {
      auto a = accept_connection(listener);
      if (!a) {
        if (a.error().kind == ErrorKind::would_block) return;
        if (a.error().kind == ErrorKind::interrupted || a.error().kind == ErrorKind::connection_aborted)
          continue;
        accept_failures.add();
        // Out of descriptors: the listener would stay ready and spin the loop. Accepting resumes
        // when a connection closes or at the next check of the limits.
        if (is_resource_exhaustion(a.error())) pause_accepting();
        return;
      }
      accepted.add();
      std::uint32_t source = ip_key(a->peer_ip);
      if (CloseReason refuse = shared.admit(source); refuse != CloseReason::count_) {
        close_socket(a->socket);
        closes[static_cast<std::size_t>(refuse)].add();
        continue;
      }
      std::uint32_t idx = take_slot();
      Conn& c = conns[idx];
      const std::uint32_t gen = c.gen;
      c.sock = a->socket;
      c.state = State::hello;
      c.source = source;
      c.since = now;
      open.add();
      // The hello usually arrives with the connection: read it before registering, so that one
      // bound for another loop's room is handed over without ever being registered here.
      read_hello(idx);
      Conn& now_c = conns[idx];
      if (now_c.gen != gen || now_c.state == State::free || now_c.registered) continue;
      const unsigned want = wanted(now_c);
      if (!poller->add(now_c.sock, token(idx, gen), want)) {
        close_conn(idx, CloseReason::socket_error);
        continue;
      }
      now_c.registered = true;
      now_c.interest = want;
    }
  }

  // ---- time limits ----

  void sweep() {
    const Limits& lim = cfg.limits;
    for (std::uint32_t idx = 0; idx < conns.size(); ++idx) {
      Conn& c = conns[idx];
      switch (c.state) {
        case State::free:
          break;
        case State::hello:
          if (now - c.since >= lim.hello_timeout) close_conn(idx, CloseReason::hello_timeout);
          break;
        case State::waiting:
          if (now - c.since >= lim.host_wait) close_conn(idx, CloseReason::host_wait);
          break;
        case State::paired:
          if (now - c.since >= lim.pair_lifetime) {
            close_pair(idx, CloseReason::pair_lifetime);
          } else if (now - c.active >= lim.pair_idle) {
            close_pair(idx, CloseReason::pair_idle);
          }
          break;
        case State::flushing:
          if (now - c.since >= lim.pair_lifetime || now - c.active >= lim.pair_idle)
            close_conn(idx, c.reason);
          break;
        case State::draining:
          if (now - c.since >= lim.linger) close_conn(idx, c.reason);
          break;
      }
    }
    resume_accepting();
  }

  void handle(const PollEvent& ev) {
    if (ev.token == listener_token) return accept_ready();
    std::uint32_t idx = static_cast<std::uint32_t>(ev.token);
    std::uint32_t gen = static_cast<std::uint32_t>(ev.token >> 32);
    // An event for a connection closed earlier in this round carries a stale generation.
    auto live = [&] {
      return idx < conns.size() && conns[idx].gen == gen && conns[idx].state != State::free;
    };
    if (!live()) return;
    if (ev.readable || ev.broken) on_readable(idx);
    if (live() && ev.writable) {
      State s = conns[idx].state;
      if (s == State::waiting || s == State::paired || s == State::flushing) flush(idx);
    }
    // Breakage that reading did not already settle (a side kept unread by backpressure, or one
    // that does not read): the connection cannot be used any more.
    if (live() && ev.broken) fail_conn(idx, CloseReason::socket_error);
  }

  void close_all() {
    for (std::uint32_t idx = 0; idx < conns.size(); ++idx) {
      Conn& c = conns[idx];
      if (c.state == State::free) continue;
      if (c.state == State::paired) {
        close_pair(idx, CloseReason::shutdown);
      } else {
        close_conn(idx, CloseReason::shutdown);
      }
    }
  }

  Status run() {
    prepare_loop_thread();
    {
      std::scoped_lock l(sync_mu);
      loop_running = true;
    }
    Status result;
    now = clock.now();
    next_sweep = now + cfg.tick;
    std::uint64_t done = 0;
    while (!stop_requested.load(std::memory_order_acquire)) {
      std::uint64_t wanted = sync_wanted.load(std::memory_order_acquire);
      // A sync() that arrived during the last wait is served by a round that does not block.
      kv::Millis timeout = wanted > done ? kv::Millis(0) : cfg.tick;
      if (auto r = poller->wait(timeout, events); !r) {
        result = r;
        break;
      }
      now = clock.now();
      for (const PollEvent& ev : events) handle(ev);
      adopt_handoffs();
      if (now >= next_sweep || wanted > done) {
        sweep();
        next_sweep = now + cfg.tick;
      }
      if (wanted > done) {
        done = wanted;
        std::scoped_lock l(sync_mu);
        sync_done = wanted;
        sync_cv.notify_all();
      }
    }
    close_all();
    {
      std::scoped_lock l(sync_mu);
      loop_running = false;
      sync_done = sync_wanted.load();
    }
    sync_cv.notify_all();
    return result;
  }

  void sync() {
    std::unique_lock l(sync_mu);
    if (!loop_running) return;
    std::uint64_t ticket = sync_wanted.fetch_add(1) + 1;
    poller->wake();
    sync_cv.wait(l, [&] { return sync_done >= ticket || !loop_running; });
  }

  Counters snapshot() const {
    Counters c;
    c.accepted = accepted.get();
    c.open = open.get();
    c.rooms_registered = rooms_registered.get();
    c.rooms_waiting = rooms_waiting.get();
    c.pairs_made = pairs_made.get();
    c.pairs_open = pairs_open.get();
    c.bytes_forwarded = bytes_forwarded.get();
    c.accept_failures = accept_failures.get();
    c.handoffs = handoffs.get();
    for (std::size_t i = 0; i < close_reason_count; ++i) c.closes[i] = closes[i].get();
    return c;
  }
};

RelayServer::RelayServer(std::unique_ptr<Shared> shared, std::vector<std::unique_ptr<Core>> cores)
    : shared_(std::move(shared)), cores_(std::move(cores)) {}

RelayServer::~RelayServer() {
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

Result<std::unique_ptr<RelayServer>> RelayServer::create(const Config& config) {
  if (config.limits.buffer_bytes == 0 || config.tick.count() <= 0 || config.loops == 0)
    return fail(ErrorKind::invalid_data);
  if (config.loops > 1 && !can_share_port()) return fail(ErrorKind::invalid_data);
  auto shared = std::make_unique<Shared>();
  shared->limits = config.limits;
  shared->growth.max_capacity = config.limits.max_buffer_bytes;
  shared->growth.allowance = pipe_allowance();
  shared->growth.held = &shared->pipes_held;
  u128 key = random_u128();
  shared->owner_hash = RoomHash{static_cast<std::uint64_t>(key), static_cast<std::uint64_t>(key >> 64)};
  shared->directory.init(config.loops, shared->owner_hash);
  std::vector<std::unique_ptr<Core>> cores;
  SocketAddrV4 at = config.listen;
  bool share = config.loops > 1;
  for (std::size_t i = 0; i < config.loops; ++i) {
    auto poller = Poller::create();
    if (!poller) return fail(poller.error());
    auto listener = listen_tcp(at, config.limits.backlog, share);
    if (!listener) return fail(listener.error());
    auto core = std::make_unique<Core>(config, *shared, i, std::move(*poller), *listener);
    auto bound = socket_local_addr(*listener);
    if (!bound) return fail(bound.error());
    core->bound = *bound;
    at = *bound;  // the next listeners join the port the first one got (port 0 picks one)
    if (auto r = core->poller->add(*listener, listener_token, want_read); !r) return fail(r.error());
    shared->cores.push_back(core.get());
    cores.push_back(std::move(core));
  }
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(shared), std::move(cores)));
}

SocketAddrV4 RelayServer::local_addr() const { return cores_.front()->bound; }

Status RelayServer::run() {
  for (std::size_t i = 1; i < cores_.size(); ++i) start_loop(*cores_[i]);
  Status result = cores_.front()->run();
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  return result;
}

void RelayServer::start() {
  for (auto& c : cores_) start_loop(*c);
}

void RelayServer::start_loop(Core& core) {
  // Waiting until the loop runs keeps sync() meaningful right after start().
  std::mutex m;
  std::condition_variable cv;
  bool up = false;
  threads_.emplace_back([&core, &m, &cv, &up] {
    {
      std::scoped_lock l(core.sync_mu);
      core.loop_running = true;
    }
    {
      // Notify while holding the lock: once the waiter sees `up` it returns and destroys cv.
      std::scoped_lock l(m);
      up = true;
      cv.notify_all();
    }
    if (!core.run()) fatal("relay event loop failed");
  });
  std::unique_lock l(m);
  cv.wait(l, [&] { return up; });
}

void RelayServer::stop() {
  // Async-signal-safe: atomic stores and eventfd writes only.
  for (auto& c : cores_) {
    c->stop_requested.store(true, std::memory_order_release);
    c->poller->wake();
  }
}

void RelayServer::sync() {
  // Two passes: a connection handed over during the first pass is settled by the second.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& c : cores_) c->sync();
  }
}

Counters RelayServer::counters() const {
  Counters sum;
  std::uint64_t spare = 0;
  for (const auto& core : cores_) {
    Counters c = core->snapshot();
    sum.accepted += c.accepted;
    sum.open += c.open;
    sum.rooms_registered += c.rooms_registered;
    sum.rooms_waiting += c.rooms_waiting;
    sum.pairs_made += c.pairs_made;
    sum.pairs_open += c.pairs_open;
    sum.pairs_open_by_loop.push_back(c.pairs_open);
    sum.bytes_forwarded += c.bytes_forwarded;
    sum.accept_failures += c.accept_failures;
    sum.handoffs += c.handoffs;
    spare += core->pipes_spare.get();
    for (std::size_t i = 0; i < close_reason_count; ++i) sum.closes[i] += c.closes[i];
  }
  // Read apart from the spares: for a moment one pipe can be in both or neither.
  const std::uint64_t held = shared_->pipes_held.load(std::memory_order_relaxed);
  sum.pipes_in_use = held > spare ? held - spare : 0;
  sum.pipes_open = held;
  return sum;
}

}  // namespace kv::relay
