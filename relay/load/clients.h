// The client side of the load: host/joiner pairs over one epoll loop, every byte received checked
// against the pattern. Both ends of a pair live in the same Clients.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/net.h"
#include "common.h"

namespace kv::relay::load {

enum class Phase : std::uint8_t { connecting, answering, ready, done, failed };

struct End {
  int fd = -1;
  std::uint32_t pair = 0;
  bool host = false;
  Phase phase = Phase::connecting;
  std::uint8_t answers = 0;  // answer bytes seen: host "R" then "P", joiner "P"
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t reads = 0;
};

struct PairState {
  std::int32_t host = -1;  // indexes into ends
  std::int32_t joiner = -1;
  u128 room = 0;
  SteadyClock::time_point join_started;
  SteadyClock::time_point finished;
  int ready_ends = 0;
  int done_ends = 0;
  bool failed = false;
};

class Clients {
 public:
  Clients(const kv::SocketAddrV4& relay, int source_index);
  ~Clients();
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  // Opens `count` pairs for rooms base, base+1, ... with at most `window` pairs connecting at once.
  void pair_up(std::size_t count, u128 base, std::size_t window);

  // `count` short meetings for rooms base, base+1, ...: both sides connect and say hello, the host
  // sends one byte to the joiner, both close. At most `window` at once.
  void meet(std::size_t count, u128 base, std::size_t window);
  std::uint64_t meetings() const { return meetings_; }

  // Every ready end sends `bytes` and receives `bytes`; one way: hosts send, joiners receive.
  // With check_every N > 1 only one read in N is copied out and checked; the kernel drops the
  // others' bytes unread (counted all the same).
  void move(std::uint64_t bytes, bool one_way = false, std::uint32_t check_every = 1);

  // Hands the sockets of the first ready pair to the caller (host, joiner), or {-1, -1}.
  std::pair<int, int> release_first_pair();

  void close_all();

  std::size_t ready_pairs() const {
    std::size_t n = 0;
    for (const PairState& p : pairs_) n += !p.failed && p.ready_ends == 2;
    return n;
  }
  std::size_t failed_pairs() const {
    std::size_t n = 0;
    for (const PairState& p : pairs_) n += p.failed;
    return n;
  }
  const std::vector<double>& latencies_us() const { return latencies_us_; }
  std::uint64_t verify_errors() const { return verify_errors_; }

  // Seconds each completed pair took from the start of move() to its last byte.
  std::vector<double> pair_seconds() const;

  std::uint64_t bytes_moved() const {
    std::uint64_t n = 0;
    for (const End& e : ends_) n += e.received;
    return n;
  }

 private:
  void add_to_epoll(std::int32_t idx);
  std::int32_t open_end(std::uint32_t pair, bool host);
  void fail_pair(std::uint32_t p);
  void on_connect_event(std::int32_t idx, std::uint32_t events);
  void pump(std::int32_t idx);
  void start_meeting(std::uint32_t p);
  void finish_meeting(std::int32_t joiner);

  kv::SocketAddrV4 relay_;
  int source_index_;
  int ep_ = -1;
  std::vector<End> ends_;
  std::vector<PairState> pairs_;
  std::vector<std::uint8_t> rbuf_;
  std::vector<double> latencies_us_;
  std::uint64_t verify_errors_ = 0;
  std::uint64_t bytes_ = 0;
  bool one_way_ = false;
  std::uint32_t check_every_ = 1;
  bool meet_ = false;
  std::uint64_t meetings_ = 0;
  std::size_t settled_ = 0;  // pairs of the current pair_up that are ready or failed
  SteadyClock::time_point go_;
};

}  // namespace kv::relay::load
