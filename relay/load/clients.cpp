#include "clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel/relay_wire.h"

namespace kv::relay::load {

Clients::Clients(const kv::SocketAddrV4& relay, int source_index)
    : relay_(relay), source_index_(source_index) {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) die("epoll_create1");
  rbuf_.resize(io_chunk);
}

Clients::~Clients() {
  close_all();
  ::close(ep_);
}

void Clients::pair_up(std::size_t count, u128 base, std::size_t window) {
  pairs_.reserve(pairs_.size() + count);
  ends_.reserve(ends_.size() + 2 * count);
  std::size_t first = pairs_.size();
  std::size_t started = 0;
  settled_ = 0;
  while (settled_ < count) {
    while (started - settled_ < window && started < count) {
      auto p = static_cast<std::uint32_t>(pairs_.size());
      pairs_.push_back(PairState{});
      pairs_[p].room = base + started;
      ++started;
      pairs_[p].host = open_end(p, true);
      if (pairs_[p].host < 0) fail_pair(p);
    }
    if (settled_ == count) break;
    epoll_event evs[512];
    int n = ::epoll_wait(ep_, evs, 512, phase_timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // stuck: whatever is unsettled counts as failed below
    for (int i = 0; i < n; ++i) on_connect_event(static_cast<std::int32_t>(evs[i].data.u32), evs[i].events);
  }
  for (std::size_t p = first; p < pairs_.size(); ++p) {
    bool ok = meet_ ? pairs_[p].done_ends == 2 : pairs_[p].ready_ends == 2;
    if (!pairs_[p].failed && !ok) fail_pair(static_cast<std::uint32_t>(p));
  }
}

void Clients::meet(std::size_t count, u128 base, std::size_t window) {
  meet_ = true;
  pair_up(count, base, window);
  meet_ = false;
}

void Clients::move(std::uint64_t bytes, bool one_way, std::uint32_t check_every) {
  bytes_ = bytes;
  one_way_ = one_way;
  check_every_ = check_every;
  go_ = SteadyClock::now();
  for (End& e : ends_) e.sent = e.received = e.reads = 0;
  // Edge-triggered: start each end by hand; later readiness arrives as events.
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    if (ends_[i].phase == Phase::ready) pump(static_cast<std::int32_t>(i));
  }
  for (;;) {
    std::size_t busy = 0;
    for (const End& e : ends_) busy += e.phase == Phase::ready;
    if (busy == 0) break;
    epoll_event evs[512];
    int n = ::epoll_wait(ep_, evs, 512, phase_timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      for (std::size_t i = 0; i < ends_.size(); ++i) {
        if (ends_[i].phase == Phase::ready) fail_pair(ends_[i].pair);
      }
      break;
    }
    for (int i = 0; i < n; ++i) {
      auto idx = static_cast<std::int32_t>(evs[i].data.u32);
      if (ends_[static_cast<std::size_t>(idx)].phase == Phase::ready) pump(idx);
    }
  }
}

std::pair<int, int> Clients::release_first_pair() {
  for (PairState& p : pairs_) {
    if (p.failed || p.ready_ends != 2) continue;
    End& h = ends_[static_cast<std::size_t>(p.host)];
    End& j = ends_[static_cast<std::size_t>(p.joiner)];
    std::pair<int, int> fds{h.fd, j.fd};
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, h.fd, nullptr);
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, j.fd, nullptr);
    h.fd = j.fd = -1;
    p.failed = true;
    return fds;
  }
  return {-1, -1};
}

void Clients::close_all() {
  for (End& e : ends_) {
    if (e.fd >= 0) ::close(e.fd);
    e.fd = -1;
  }
}

std::vector<double> Clients::pair_seconds() const {
  std::vector<double> v;
  for (const PairState& p : pairs_) {
    if (!p.failed && p.done_ends == 2) v.push_back(seconds_between(go_, p.finished));
  }
  return v;
}

void Clients::add_to_epoll(std::int32_t idx) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
  ev.data.u32 = static_cast<std::uint32_t>(idx);
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, ends_[static_cast<std::size_t>(idx)].fd, &ev) < 0) die("epoll_ctl");
}

std::int32_t Clients::open_end(std::uint32_t pair, bool host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Spread the clients over several source addresses so that ephemeral ports (and the
  // TIME_WAIT of an earlier run) do not run out; the port is chosen at connect.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  const std::uint32_t base = (std::uint32_t{g_source_base[0]} << 24) |
                             (std::uint32_t{g_source_base[1]} << 16) |
                             (std::uint32_t{g_source_base[2]} << 8) | g_source_base[3];
  src.sin_addr.s_addr = htonl(base + static_cast<std::uint32_t>((source_index_ + pair) % source_addresses));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(relay_.port);
  std::memcpy(&dst.sin_addr, relay_.ip.data(), 4);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  End e;
  e.fd = fd;
  e.pair = pair;
  e.host = host;
  auto idx = static_cast<std::int32_t>(ends_.size());
  ends_.push_back(e);
  add_to_epoll(idx);
  return idx;
}

void Clients::fail_pair(std::uint32_t p) {
  PairState& ps = pairs_[p];
  if (ps.failed) return;
  if (ps.ready_ends < 2 || (meet_ && ps.done_ends < 2)) ++settled_;
  ps.failed = true;
  for (std::int32_t idx : {ps.host, ps.joiner}) {
    if (idx < 0) continue;
    End& e = ends_[static_cast<std::size_t>(idx)];
    if (e.fd >= 0) ::close(e.fd);
    e.fd = -1;
    e.phase = Phase::failed;
  }
}

void Clients::on_connect_event(std::int32_t idx, std::uint32_t events) {
  End& e = ends_[static_cast<std::size_t>(idx)];
  if (e.phase == Phase::failed) return;
  std::uint32_t p = e.pair;
  if (e.phase == Phase::connecting) {
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail_pair(p);
    auto hello = relay_wire::make_hello(e.host, pairs_[p].room);
    if (::send(e.fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
      return fail_pair(p);
    e.phase = Phase::answering;
  }
  if (e.phase == Phase::ready && meet_ && !e.host) return finish_meeting(idx);
  if (e.phase != Phase::answering) return;
  for (;;) {
    std::uint8_t b[relay_wire::max_answers];
    std::size_t want = (e.host ? 2u : 1u) - e.answers;
    ssize_t n = ::recv(e.fd, b, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return fail_pair(p);
    for (ssize_t i = 0; i < n; ++i) {
      std::uint8_t expect =
          (e.host && e.answers == 0) ? relay_wire::answer_registered : relay_wire::answer_paired;
      if (b[i] != expect) return fail_pair(p);
      ++e.answers;
      if (e.host && e.answers == 1) {
        // Registered: now the joiner comes.
        pairs_[p].join_started = SteadyClock::now();
        pairs_[p].joiner = open_end(p, false);
        if (pairs_[p].joiner < 0) return fail_pair(p);
      } else {
        if (!e.host) {
          latencies_us_.push_back(
              std::chrono::duration<double, std::micro>(SteadyClock::now() - pairs_[p].join_started).count());
        }
        ends_[static_cast<std::size_t>(idx)].phase = Phase::ready;
        if (++pairs_[p].ready_ends == 2) {
          if (meet_) return start_meeting(p);
          ++settled_;
        }
        return;
      }
    }
  }
}

// A short meeting: once both sides have their "P", the host sends one byte, the joiner reads it,
// and both close.
void Clients::start_meeting(std::uint32_t p) {
  End& h = ends_[static_cast<std::size_t>(pairs_[p].host)];
  if (::send(h.fd, g_pattern.data(), 1, MSG_NOSIGNAL) != 1) return fail_pair(p);
  finish_meeting(pairs_[p].joiner);
}

void Clients::finish_meeting(std::int32_t joiner) {
  End& j = ends_[static_cast<std::size_t>(joiner)];
  std::uint32_t p = j.pair;
  std::uint8_t b = 0;
  ssize_t n = ::recv(j.fd, &b, 1, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n != 1 || b != g_pattern[0]) return fail_pair(p);
  PairState& ps = pairs_[p];
  for (std::int32_t idx : {ps.host, ps.joiner}) {
    End& e = ends_[static_cast<std::size_t>(idx)];
    ::close(e.fd);
    e.fd = -1;
    e.phase = Phase::done;
  }
  ps.done_ends = 2;
  ps.finished = SteadyClock::now();
  ++meetings_;
  ++settled_;
}

void Clients::pump(std::int32_t idx) {
  End& e = ends_[static_cast<std::size_t>(idx)];
  std::uint32_t p = e.pair;
  // One way: hosts only send and joiners only receive.
  const std::uint64_t to_send = one_way_ && !e.host ? 0 : bytes_;
  const std::uint64_t to_receive = one_way_ && e.host ? 0 : bytes_;
  while (e.sent < to_send) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(io_chunk, to_send - e.sent));
    ssize_t w = ::send(e.fd, g_pattern.data() + e.sent % pattern_len, n, MSG_NOSIGNAL);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail_pair(p);
    e.sent += static_cast<std::uint64_t>(w);
  }
  for (;;) {
    // TCP with MSG_TRUNC: the kernel discards up to the length without copying it out.
    const bool check = check_every_ <= 1 || e.reads % check_every_ == 0;
    ssize_t r = ::recv(e.fd, rbuf_.data(), rbuf_.size(), check ? 0 : MSG_TRUNC);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || e.received + static_cast<std::uint64_t>(r) > to_receive) return fail_pair(p);
    ++e.reads;
    if (check && std::memcmp(rbuf_.data(), g_pattern.data() + e.received % pattern_len,
                             static_cast<std::size_t>(r)) != 0) {
      ++verify_errors_;
      return fail_pair(p);
    }
    e.received += static_cast<std::uint64_t>(r);
  }
  if (e.sent == to_send && e.received == to_receive) {
    e.phase = Phase::done;
    PairState& ps = pairs_[p];
    if (++ps.done_ends == 2) ps.finished = SteadyClock::now();
  }
}

}  // namespace kv::relay::load
