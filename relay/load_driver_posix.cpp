// kestrovaline-relay-load: load driver for the relay server, run by hand (and once, tiny, in CI).
//
// It starts a relay (or uses one given by address), opens host/joiner pairs on loopback, and
// reports, in one run:
//   single  one pair pushing data both ways through the relay, beside a direct loopback TCP
//           connection doing the same, each measured several times;
//   idle    N pairs connected and paired, idle; the relay's resident memory;
//   bulk    N pairs each moving B bytes both ways at once: total and per-pair throughput and the
//           relay's CPU time.
// Pairing latency (a joiner's connect to its "P") is reported for idle and bulk. Every byte
// received is checked against the pattern that was sent.
//
// The client side runs in worker processes (a process holds only so many descriptors), each an
// epoll loop over its own pairs; both ends of a pair live in the same worker.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/random.h"
#include "base/u128.h"

// main raises the descriptor limit, fills the shared pattern and starts or adopts a relay before
// any scenario runs. Clients is the epoll engine under all of them: pair_up must come first, then
// either move, or release_first_pair to take two sockets out for blocking threads. The scenarios
// with many pairs fork workers that each own one Clients and talk to the parent over two pipes, in
// a fixed order: ready report, command byte, done report, closing byte. The parent samples the
// relay through /proc around these steps, so the order of reads, commands and closes decides what
// the figures mean.
extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;
using kv::u128;

// A full chunk moves the pattern offset by 65536 % 65521 = 15, so the second chunk of a stream
// starts at pattern byte 15, the third at 30. Data displaced by a whole chunk is therefore
// compared with different bytes.
constexpr std::size_t kPatternLen = 65521;  // prime, so chunk boundaries wander over it
constexpr std::size_t kIoChunk = 64 * 1024;
constexpr int kSourceAddresses = 16;    // clients bind 127.0.0.2 .. 127.0.0.17
constexpr int kPhaseTimeoutMs = 20000;  // no progress for this long ends a phase as failed

// The data every end sends: byte i of a stream is pattern[i % kPatternLen]. Extended by a chunk
// so that any chunk starting inside the period is one contiguous slice.
std::vector<std::uint8_t> g_pattern;

double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void die(const char* what) {
  std::fprintf(stderr, "relay-load: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// Pipes and sockets may take part of a buffer, so this loops until all n bytes are out. Pipe
// writes to an ended worker come back as false instead of killing the process because main ignores
// SIGPIPE.
bool write_full(int fd, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// End of file before n bytes counts as failure, which is how the parent notices a worker that
// ended before reporting.
bool read_full(int fd, void* p, std::size_t n) {
  auto* b = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    ssize_t r = ::read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The element count goes first as eight raw bytes, then the elements as they lie in memory. That
// suits a pipe between a process and its fork, and needs a T that can be copied bytewise.
template <class T>
bool write_vec(int fd, const std::vector<T>& v) {
  std::uint64_t n = v.size();
  return write_full(fd, &n, sizeof n) && write_full(fd, v.data(), n * sizeof(T));
}

template <class T>
bool read_vec(int fd, std::vector<T>& v) {
  std::uint64_t n = 0;
  if (!read_full(fd, &n, sizeof n)) return false;
  v.resize(n);
  return read_full(fd, v.data(), n * sizeof(T));
}

// Takes the vector by value because it sorts it, leaving the caller's order alone. It picks the
// nearest rank without interpolating: for 200 values and p = 0.99 the index is 0.99 * 199 + 0.5 =
// 197.51, cut to 197. With two values the median is the larger one, and an empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- the relay process ----

struct ProcStats {
  double cpu_seconds = 0;
  long rss_kib = 0;
  long hwm_kib = 0;
};

// Returns nothing when there is no pid or its stat entry cannot be read, so callers drop the relay
// figures instead of printing zeros.
std::optional<ProcStats> read_proc(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  ProcStats s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 skips the label, whose length is the same for both lines; atol then skips the
    // blanks and stops before the unit.
    if (line.starts_with("VmRSS:")) s.rss_kib = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) s.hwm_kib = std::atol(line.c_str() + 6);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold blanks or parentheses, so splitting
  // starts after the last closing one.
  auto close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> f;
  // Skipping the parenthesis and one blank makes f[0] field 3, so fields 14 and 15 land at f[11]
  // and f[12].
  std::size_t pos = close_paren + 2;
  while (pos < all.size()) {
    auto sp = all.find(' ', pos);
    if (sp == std::string::npos) sp = all.size();
    f.push_back(all.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (f.size() < 13) return std::nullopt;
  // The kernel counts CPU time in clock ticks. At 100 ticks a second, 250 user and 50 system ticks
  // make 3 seconds.
  double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.cpu_seconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
  return s;
}

struct Relay {
  pid_t pid = -1;  // -1 when the relay was given by address and no pid
  // Set just for a relay started here; main stops and reaps the process by this flag and leaves a
  // relay given by address running.
  bool owned = false;
  kv::SocketAddrV4 addr;
};

// Starts the relay on a port the kernel picks and learns that port from a file in a directory
// named by this process's pid. max_conns is used for the limit per source as well, because the
// clients share a few loopback addresses and would otherwise reach that limit first.
Relay start_relay(const std::string& exe, std::size_t max_conns, std::size_t buffer_kib) {
  auto dir = std::filesystem::temp_directory_path() / ("kv-relay-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto port_file = dir / "port";
  std::vector<std::string> args = {exe,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--port-file",
                                   port_file.string(),
                                   "--max-connections",
                                   std::to_string(max_conns),
                                   "--max-per-source",
                                   std::to_string(max_conns),
                                   "--backlog",
                                   "4096",
                                   "--buffer-kib",
                                   std::to_string(buffer_kib)};
  // These pointers refer into the strings of args, so args must stay alive and unchanged until the
  // spawn call has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Relay r;
  r.owned = true;
  if (posix_spawn(&r.pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    die("cannot start the relay");
  // Polls for about ten seconds, 1000 tries 10 ms apart. A missing or empty file fails the
  // extraction and means another round.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(port_file);
    unsigned p = 0;
    if (f >> p && p > 0 && p < 65536) {
      r.addr = kv::SocketAddrV4{{127, 0, 0, 1}, static_cast<std::uint16_t>(p)};
      std::filesystem::remove_all(dir);
      return r;
    }
    int st;
    // Ends the wait early when the relay has already exited, for example on a rejected argument.
    if (::waitpid(r.pid, &st, WNOHANG) == r.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "relay-load: the relay did not start\n");
  std::exit(1);
}

// ---- the client side ----

enum class Phase : std::uint8_t { connecting, answering, ready, done, failed };

// One client socket. Ends are appended and not erased while Clients lives, so the index of an end
// is stable and serves as its epoll tag.
struct End {
  int fd = -1;
  std::uint32_t pair = 0;
  bool host = false;
  Phase phase = Phase::connecting;
  std::uint8_t answers = 0;  // answer bytes seen: host "R" then "P", joiner "P"
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

// Progress of one host and joiner. The joiner index stays -1 until the relay has acknowledged the
// host, and a pair is usable once ready_ends is 2 and failed is false.
struct PairState {
  std::int32_t host = -1;  // indexes into ends
  std::int32_t joiner = -1;
  u128 room = 0;
  SteadyClock::time_point join_started;
  SteadyClock::time_point finished;
  int ready_ends = 0;
  int done_ends = 0;
  // Also set when release_first_pair hands the sockets away, which takes the pair out of the ready
  // count and puts it into the failed count.
  bool failed = false;
};

class Clients {
 public:
  Clients(const kv::SocketAddrV4& relay, int source_index) : relay_(relay), source_index_(source_index) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) die("epoll_create1");
    rbuf_.resize(kIoChunk);
  }
  ~Clients() {
    close_all();
    ::close(ep_);
  }

  // Opens `count` pairs for rooms base, base+1, ... with at most `window` pairs connecting at once.
  void pair_up(std::size_t count, u128 base, std::size_t window) {
    // Both vectors are reserved up front because on_connect_event holds a reference to an End
    // while open_end appends another one. A reallocation there would leave that reference
    // dangling.
    pairs_.reserve(pairs_.size() + count);
    ends_.reserve(ends_.size() + 2 * count);
    std::size_t first = pairs_.size();
    std::size_t started = 0;
    // The count restarts for each call, while pairs and ends from earlier calls stay in the
    // vectors.
    settled_ = 0;
    while (settled_ < count) {
      // Started minus settled is the number of pairs still connecting. With a window of 1 a pair
      // begins only after the previous one is ready or failed, which is how the quiet latency run
      // is made.
      while (started - settled_ < window && started < count) {
        auto p = static_cast<std::uint32_t>(pairs_.size());
        pairs_.push_back(PairState{});
        pairs_[p].room = base + started;
        ++started;
        pairs_[p].host = open_end(p, true);
        // A host that cannot be opened settles its pair at once, so the loop condition still
        // advances without an event.
        if (pairs_[p].host < 0) fail_pair(p);
      }
      // The inner loop may have settled the last pairs by failing them; waiting now would sit out
      // the full timeout for events that are not coming.
      if (settled_ == count) break;
      epoll_event evs[512];
      int n = ::epoll_wait(ep_, evs, 512, kPhaseTimeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // stuck: whatever is unsettled counts as failed below
      for (int i = 0; i < n; ++i) on_connect_event(static_cast<std::int32_t>(evs[i].data.u32), evs[i].events);
    }
    for (std::size_t p = first; p < pairs_.size(); ++p) {
      if (!pairs_[p].failed && pairs_[p].ready_ends != 2) fail_pair(static_cast<std::uint32_t>(p));
    }
  }

  // Every ready end sends `bytes` and receives `bytes`.
  void move(std::uint64_t bytes) {
    bytes_ = bytes;
    go_ = SteadyClock::now();
    // pump derives both its pattern offsets and its stop condition from these counters, so they
    // must be zero before the first call.
    for (End& e : ends_) e.sent = e.received = 0;
    // Edge-triggered: start each end by hand; later readiness arrives as events.
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (ends_[i].phase == Phase::ready) pump(static_cast<std::int32_t>(i));
    }
    for (;;) {
      std::size_t busy = 0;
      // Ends leave the ready phase as done or failed, so zero here means nothing is left to wait
      // for.
      for (const End& e : ends_) busy += e.phase == Phase::ready;
      if (busy == 0) break;
      epoll_event evs[512];
      int n = ::epoll_wait(ep_, evs, 512, kPhaseTimeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A whole timeout without one event means the rest is stalled. Their pairs are failed so
        // that the loop ends and they show in the figures.
        for (std::size_t i = 0; i < ends_.size(); ++i) {
          if (ends_[i].phase == Phase::ready) fail_pair(ends_[i].pair);
        }
        break;
      }
      for (int i = 0; i < n; ++i) {
        auto idx = static_cast<std::int32_t>(evs[i].data.u32);
        // Pumping one end can fail its pair and close the partner, whose event may still be
        // waiting in this batch. The phase check skips that end, and skips ends that are already
        // done.
        if (ends_[static_cast<std::size_t>(idx)].phase == Phase::ready) pump(idx);
      }
    }
  }

  // Hands the sockets of the first ready pair to the caller (host, joiner), or {-1, -1}.
  std::pair<int, int> release_first_pair() {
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

  // Marks each end as closed, so calling it again, as the destructor does, has no effect.
  void close_all() {
    for (End& e : ends_) {
      if (e.fd >= 0) ::close(e.fd);
      e.fd = -1;
    }
  }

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
  std::vector<double> pair_seconds() const {
    std::vector<double> v;
    for (const PairState& p : pairs_) {
      if (!p.failed && p.done_ends == 2) v.push_back(seconds_between(go_, p.finished));
    }
    return v;
  }

  // Counts received bytes, which have all passed the pattern check, and includes what failed pairs
  // got before they failed. Both ends are summed: a completed pair moving 1 MiB each way adds 2
  // MiB.
  std::uint64_t bytes_moved() const {
    std::uint64_t n = 0;
    for (const End& e : ends_) n += e.received;
    return n;
  }

 private:
  void add_to_epoll(std::int32_t idx) {
    epoll_event ev{};
    // Edge-triggered readiness is reported once per change, so each handler must read or write
    // until EAGAIN or until its step is complete. Registering for both directions once avoids
    // changing the set between connecting and moving data.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    // The tag is the index and not the descriptor, because a closed descriptor number can be given
    // to a new socket while old events are still in the batch.
    ev.data.u32 = static_cast<std::uint32_t>(idx);
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, ends_[static_cast<std::size_t>(idx)].fd, &ev) < 0) die("epoll_ctl");
  }

  // Begins a non-blocking connect and registers the new end, returning its index or -1. On failure
  // nothing is appended and the descriptor is closed, so the caller has only the pair to settle.
  std::int32_t open_end(std::uint32_t pair, bool host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Spread the clients over several loopback sources so that ephemeral ports (and the
    // TIME_WAIT of an earlier run) do not run out; the port is chosen at connect.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr =
        htonl(0x7F000002u + static_cast<std::uint32_t>((source_index_ + pair) % kSourceAddresses));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0) {
      ::close(fd);
      return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(relay_.port);
    std::memcpy(&dst.sin_addr, relay_.ip.data(), 4);
    // EINPROGRESS is the normal result for a non-blocking connect; the outcome is read from
    // SO_ERROR when the socket becomes writable.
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

  // Fails both ends together, since one end is no use without the other. The early return makes
  // repeated calls harmless, which matters because both ends may report the same breakdown.
  void fail_pair(std::uint32_t p) {
    PairState& ps = pairs_[p];
    if (ps.failed) return;
    // A pair with two ready ends was already counted as settled in on_connect_event. Counting it
    // again would let pair_up stop while others are still connecting.
    if (ps.ready_ends < 2) ++settled_;
    ps.failed = true;
    for (std::int32_t idx : {ps.host, ps.joiner}) {
      if (idx < 0) continue;
      End& e = ends_[static_cast<std::size_t>(idx)];
      if (e.fd >= 0) ::close(e.fd);
      e.fd = -1;
      e.phase = Phase::failed;
    }
  }

  // Drives one end from connect through hello to ready. The host goes first: its "R" shows the
  // room is registered, and just then is the joiner opened. One event can carry an end through
  // several steps, so the code falls from connecting into answering.
  void on_connect_event(std::int32_t idx, std::uint32_t events) {
    End& e = ends_[static_cast<std::size_t>(idx)];
    if (e.phase == Phase::failed) return;
    std::uint32_t p = e.pair;
    if (e.phase == Phase::connecting) {
      // Writability or an error signals the end of the connect attempt; SO_ERROR then tells
      // success from failure.
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return fail_pair(p);
      // The hello is 21 bytes: four fixed ones, one for the role and the 16 bytes of the room in
      // big-endian order. Host and joiner send the same room, which is how the relay can match
      // them.
      std::uint8_t hello[21] = {'K', 'V', '1', '1', static_cast<std::uint8_t>(e.host ? 'H' : 'J')};
      auto be = kv::u128_to_be(pairs_[p].room);
      std::memcpy(hello + 5, be.data(), 16);
      // The send buffer of a new connection is empty, so the hello is expected to go in one call
      // and a short write is treated as a failure, with no state kept for a remainder.
      if (::send(e.fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello))
        return fail_pair(p);
      e.phase = Phase::answering;
    }
    if (e.phase != Phase::answering) return;
    for (;;) {
      std::uint8_t b[2];
      // Asks for no more than the answers still due, so payload behind them would stay in the
      // socket for the transfer code. A host that has seen "R" asks for 2 - 1 = 1 byte.
      std::size_t want = (e.host ? 2u : 1u) - e.answers;
      ssize_t n = ::recv(e.fd, b, want, 0);
      // Everything available has been read, and a later arrival raises a new edge.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return fail_pair(p);
      for (ssize_t i = 0; i < n; ++i) {
        std::uint8_t expect = (e.host && e.answers == 0) ? 'R' : 'P';
        if (b[i] != expect) return fail_pair(p);
        ++e.answers;
        if (e.host && e.answers == 1) {
          // Registered: now the joiner comes.
          pairs_[p].join_started = SteadyClock::now();
          pairs_[p].joiner = open_end(p, false);
          if (pairs_[p].joiner < 0) return fail_pair(p);
        } else {
          // The joiner alone records a latency, one value per pair. The host's "P" depends on when
          // the joiner came and would measure the same thing twice.
          if (!e.host) {
            latencies_us_.push_back(
                std::chrono::duration<double, std::micro>(SteadyClock::now() - pairs_[p].join_started)
                    .count());
          }
          ends_[static_cast<std::size_t>(idx)].phase = Phase::ready;
          // The second ready end settles the pair and frees a place in pair_up's window.
          if (++pairs_[p].ready_ends == 2) ++settled_;
          return;
        }
      }
    }
  }

  // Sends and then receives as far as the socket allows without blocking, and both loops must
  // reach EAGAIN or an end: stopping earlier could lose the wakeup, as no new edge comes for
  // readiness that was already there.
  void pump(std::int32_t idx) {
    End& e = ends_[static_cast<std::size_t>(idx)];
    std::uint32_t p = e.pair;
    while (e.sent < bytes_) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, bytes_ - e.sent));
      // The pattern is one chunk longer than its period, so this slice stays inside it: the
      // highest start, 65520, plus 65536 is 131056, and the array holds 131057 bytes.
      ssize_t w = ::send(e.fd, g_pattern.data() + e.sent % kPatternLen, n, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail_pair(p);
      e.sent += static_cast<std::uint64_t>(w);
    }
    for (;;) {
      ssize_t r = ::recv(e.fd, rbuf_.data(), rbuf_.size(), 0);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r < 0 && errno == EINTR) continue;
      // Zero means the peer closed before the transfer was complete. More than bytes_ in total
      // means the relay delivered something that was not sent, so that fails too.
      if (r <= 0 || e.received + static_cast<std::uint64_t>(r) > bytes_) return fail_pair(p);
      if (std::memcmp(rbuf_.data(), g_pattern.data() + e.received % kPatternLen,
                      static_cast<std::size_t>(r)) != 0) {
        ++verify_errors_;
        return fail_pair(p);
      }
      e.received += static_cast<std::uint64_t>(r);
    }
    // An end that has sent everything stays ready until it has received everything as well, and
    // the other way round.
    if (e.sent == bytes_ && e.received == bytes_) {
      e.phase = Phase::done;
      PairState& ps = pairs_[p];
      // The time is taken at the second end, so it covers both directions of the pair.
      if (++ps.done_ends == 2) ps.finished = SteadyClock::now();
    }
  }

  kv::SocketAddrV4 relay_;
  int source_index_;
  int ep_ = -1;
  std::vector<End> ends_;
  std::vector<PairState> pairs_;
  // Shared by all ends; pump checks each chunk before the next recv overwrites it.
  std::vector<std::uint8_t> rbuf_;
  std::vector<double> latencies_us_;
  std::uint64_t verify_errors_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t settled_ = 0;  // pairs of the current pair_up that are ready or failed
  SteadyClock::time_point go_;
};

// ---- worker processes ----

struct WorkerReady {
  std::uint64_t ready = 0;
  std::uint64_t failed = 0;
};

struct WorkerDone {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t verify_errors = 0;
  std::uint64_t bytes = 0;
};

struct Worker {
  pid_t pid = -1;
  int cmd = -1;     // parent -> worker
  int report = -1;  // worker -> parent
};

// Runs in the forked child and does not return. The writes here must match the parent's reads in
// order and type, as the pipe carries no tags.
[[noreturn]] void worker_main(int cmd, int report, const kv::SocketAddrV4& relay, std::size_t pairs,
                              u128 base, int source_index, std::uint64_t bytes) {
  Clients c(relay, source_index);
  c.pair_up(pairs, base, 128);
  WorkerReady r{c.ready_pairs(), c.failed_pairs()};
  write_full(report, &r, sizeof r);
  write_vec(report, c.latencies_us());
  char go = 0;
  // Blocks with the pairs open, which is the whole of the idle scenario. Another byte, or the pipe
  // closing, skips the transfer.
  if (read_full(cmd, &go, 1) && go == 'G') {
    c.move(bytes);
    WorkerDone d{c.pair_seconds().size(), c.failed_pairs(), c.verify_errors(), c.bytes_moved()};
    write_full(report, &d, sizeof d);
    write_vec(report, c.pair_seconds());
    // Waits once more after reporting, so the connections are still open while the parent reads
    // the relay's CPU time and memory.
    read_full(cmd, &go, 1);
  }
  c.close_all();
  ::_exit(0);
}

struct Options {
  std::string relay_exe;
  std::optional<kv::SocketAddrV4> relay_addr;
  pid_t relay_pid = -1;
  std::vector<std::string> scenarios = {"single", "idle", "bulk"};
  std::uint64_t single_bytes = 1ull << 30;
  int single_repeats = 3;
  std::size_t latency_pairs = 200;
  std::size_t idle_pairs = 10000;
  double idle_hold = 2.0;
  std::size_t bulk_pairs = 1000;
  std::uint64_t bulk_bytes = 1 << 20;
  int workers = 0;  // 0: as many as the descriptors need, at least 4
  std::size_t buffer_kib = 64;
};

void usage() {
  std::fputs(
      "usage: kestrovaline-relay-load [options]\n"
      "  --relay-exe PATH       relay executable to start (default: beside this program)\n"
      "  --relay A.B.C.D:PORT   use a running relay on a loopback address instead\n"
      "  --relay-pid PID        its process, for memory and CPU figures\n"
      "  --scenario LIST        comma-separated: single,idle,bulk (default all three)\n"
      "  --single-bytes N       bytes each way for the single pair (default 1073741824)\n"
      "  --single-repeats N     runs of the single pair, relay and direct each (default 3)\n"
      "  --idle-pairs N         pairs in the idle run (default 10000)\n"
      "  --idle-hold SECONDS    how long the idle pairs are held (default 2)\n"
      "  --bulk-pairs N         pairs in the bulk run (default 1000)\n"
      "  --bulk-bytes N         bytes each way per bulk pair (default 1048576)\n"
      "  --workers N            client processes (default: enough for the descriptors, at least 4)\n"
      "  --buffer-kib N         the started relay's buffer per direction (default 64)\n"
      "  --tiny                 a quick run of all three with small sizes (for CI)\n",
      stdout);
}

// Arguments apply from left to right, so an option after --tiny overrides its small values and one
// before it may be overwritten. False means wrong usage, and main then exits with 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tiny") {
      o.single_bytes = 4 << 20;
      o.single_repeats = 1;
      o.latency_pairs = 20;
      o.idle_pairs = 16;
      o.idle_hold = 0;
      o.bulk_pairs = 16;
      o.bulk_bytes = 64 << 10;
      continue;
    }
    if (a == "--help") {
      usage();
      std::exit(0);
    }
    // Everything past this point takes a value, so a last argument without one is rejected.
    if (i + 1 >= argc) return false;
    std::string_view v = argv[++i];
    auto num = [&](auto& out) {
      auto n = kv::u64_parse_decimal(v);
      if (!n) return false;
      out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
      return true;
    };
    bool ok = true;
    if (a == "--relay-exe") {
      o.relay_exe = std::string(v);
    } else if (a == "--relay") {
      o.relay_addr = kv::SocketAddrV4::parse(v);
      ok = o.relay_addr && o.relay_addr->ip[0] == 127;  // loopback only
    } else if (a == "--relay-pid") {
      ok = num(o.relay_pid);
    } else if (a == "--scenario") {
      o.scenarios.clear();
      std::string s(v);
      // The bound includes s.size() so that an empty item is seen and rejected: "single," leaves p
      // at 7, equal to the size, and the empty name fails the check.
      for (std::size_t p = 0; p <= s.size();) {
        auto c = s.find(',', p);
        if (c == std::string::npos) c = s.size();
        std::string one = s.substr(p, c - p);
        if (one != "single" && one != "idle" && one != "bulk") return false;
        o.scenarios.push_back(one);
        p = c + 1;
      }
    } else if (a == "--single-bytes") {
      ok = num(o.single_bytes);
    } else if (a == "--single-repeats") {
      ok = num(o.single_repeats) && o.single_repeats > 0;
    } else if (a == "--idle-pairs") {
      ok = num(o.idle_pairs);
    } else if (a == "--idle-hold") {
      o.idle_hold = std::atof(std::string(v).c_str());
    } else if (a == "--bulk-pairs") {
      ok = num(o.bulk_pairs);
    } else if (a == "--bulk-bytes") {
      ok = num(o.bulk_bytes);
    } else if (a == "--workers") {
      ok = num(o.workers);
    } else if (a == "--buffer-kib") {
      ok = num(o.buffer_kib) && o.buffer_kib > 0;
    } else {
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

bool wants(const Options& o, const char* s) {
  return std::find(o.scenarios.begin(), o.scenarios.end(), s) != o.scenarios.end();
}

// Raises the soft descriptor limit to the hard one and reads it back, so the result is what is in
// force even if raising failed. main calls it before starting the relay, which inherits the limit.
std::uint64_t raise_files() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return rl.rlim_cur;
}

void print_proc(const char* label, pid_t pid) {
  if (auto s = read_proc(pid)) {
    std::printf("  relay %s: VmRSS %.1f MiB, VmHWM %.1f MiB, CPU %.2f s\n", label, s->rss_kib / 1024.0,
                s->hwm_kib / 1024.0, s->cpu_seconds);
  }
}

// Both ends of one connection at full speed, as two separate peers would run them: each end has a
// thread that sends `bytes` of the pattern and one that receives and checks `bytes`. Seconds, or
// a negative number on any failure. Closes both sockets.
double transfer_both_ways(int a, int b, std::uint64_t bytes) {
  std::atomic<bool> ok{true};
  // Sockets taken from Clients are non-blocking, while the threads below rely on blocking calls.
  // The timeouts turn a stalled peer into an error after 20 seconds instead of a hang.
  for (int fd : {a, b}) {
    int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    timeval tv{kPhaseTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  auto sender = [&](int fd) {
    std::uint64_t sent = 0;
    // The shared flag lets one failed thread stop the others, which notice it after their current
    // call returns, at the latest when that call times out.
    while (sent < bytes && ok) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, bytes - sent));
      ssize_t w = ::send(fd, g_pattern.data() + sent % kPatternLen, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      if (w > 0) sent += static_cast<std::uint64_t>(w);
    }
  };
  auto receiver = [&](int fd) {
    std::vector<std::uint8_t> buf(kIoChunk);
    std::uint64_t got = 0;
    while (got < bytes && ok) {
      ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || got + static_cast<std::uint64_t>(r) > bytes ||
          std::memcmp(buf.data(), g_pattern.data() + got % kPatternLen, static_cast<std::size_t>(r)) != 0) {
        ok = false;
        break;
      }
      got += static_cast<std::uint64_t>(r);
    }
  };
  // The threads join at the end of the inner block, so the clock stops once the slowest of the
  // four is done, and the sockets are closed after nobody uses them.
  auto t0 = SteadyClock::now();
  { std::jthread t1(sender, a), t2(receiver, a), t3(sender, b), t4(receiver, b); }
  double secs = seconds_between(t0, SteadyClock::now());
  ::close(a);
  ::close(b);
  return ok ? secs : -1;
}

// One pair, relay or direct: seconds to move `bytes` each way, or a negative number on failure.
double run_single(const kv::SocketAddrV4& relay, std::uint64_t bytes, bool direct) {
  if (direct) {
    auto l = kv::TcpListener::bind(*kv::SocketAddrV4::parse("127.0.0.1:0"));
    if (!l) return -1;
    auto at = l->local_addr();
    // Connecting before accepting works in one thread because the kernel completes the handshake
    // into the listener's queue.
    auto a = kv::TcpStream::connect(*at, std::chrono::seconds(2));
    if (!a) return -1;
    auto b = l->accept();
    if (!b) return -1;
    // Duplicates are passed because transfer_both_ways closes what it is given, while the stream
    // objects close their own descriptors.
    return transfer_both_ways(::dup(static_cast<int>(a->native())), ::dup(static_cast<int>(b->native())),
                              bytes);
  }
  Clients c(relay, 0);
  // Clearing the top bit of the random base leaves room to add pair numbers without overflow.
  c.pair_up(1, kv::random_u128() >> 1, 1);
  auto [h, j] = c.release_first_pair();
  if (h < 0) return -1;
  return transfer_both_ways(h, j, bytes);
}

void scenario_single(const Options& o, const Relay& relay) {
  std::printf("[single] one pair, %.0f MiB each way, %d run(s) of each\n", mib(o.single_bytes),
              o.single_repeats);
  std::vector<double> direct, relayed;
  for (int i = 0; i < o.single_repeats; ++i) {
    double d = run_single(relay.addr, o.single_bytes, true);
    double r = run_single(relay.addr, o.single_bytes, false);
    // A run counts only if both halves worked, so the two medians are taken over the same runs.
    if (d <= 0 || r <= 0) {
      std::printf("  run %d FAILED (direct %s, relay %s)\n", i + 1, d > 0 ? "ok" : "failed",
                  r > 0 ? "ok" : "failed");
      continue;
    }
    direct.push_back(mib(o.single_bytes) / d);
    relayed.push_back(mib(o.single_bytes) / r);
    std::printf("  run %d: direct %.0f MiB/s each way, relay %.0f MiB/s each way\n", i + 1, direct.back(),
                relayed.back());
  }
  if (!direct.empty()) {
    double dm = percentile(direct, 0.5), rm = percentile(relayed, 0.5);
    std::printf(
        "  median: direct %.0f MiB/s, relay %.0f MiB/s each way (both ways %.0f vs %.0f); relay/direct = "
        "%.2f\n",
        dm, rm, 2 * dm, 2 * rm, rm / dm);
  }
  // Pairing latency on an otherwise quiet relay: pairs made one after another.
  Clients c(relay.addr, 0);
  // These pairs stay open until the function returns, which is why main sizes the relay for all of
  // latency_pairs at once.
  c.pair_up(o.latency_pairs, kv::random_u128() >> 1, 1);
  const auto& lat = c.latencies_us();
  std::printf("  pairing latency, %zu pairs one at a time: p50 %.0f us, p99 %.0f us (%zu failed)\n",
              o.latency_pairs, percentile(lat, 0.5), percentile(lat, 0.99), c.failed_pairs());
}

void scenario_pairs(const Options& o, const Relay& relay, const char* name, std::size_t pairs,
                    std::uint64_t bytes, double hold) {
  if (pairs == 0) return;
  std::uint64_t files = raise_files();
  // Each pair costs a worker two descriptors, and 64 are kept back for other uses. A limit of 1024
  // gives 480 pairs per worker, so 10000 pairs need 21 workers after rounding up.
  std::size_t per_worker_cap = files > 64 ? (files - 64) / 2 : 1;
  std::size_t workers = o.workers > 0
                            ? static_cast<std::size_t>(o.workers)
                            : std::max<std::size_t>(4, (pairs + per_worker_cap - 1) / per_worker_cap);
  // Keeps each worker supplied with at least one pair.
  workers = std::min(workers, pairs);
  std::printf("[%s] %zu pairs%s%s, %zu client processes\n", name, pairs, bytes ? ", " : "",
              bytes ? (std::to_string(bytes) + " bytes each way per pair").c_str() : "", workers);
  std::fflush(stdout);
  // Taken before the first fork so that the growth per pair below starts from the relay without
  // these pairs.
  auto before = read_proc(relay.pid);
  u128 base = kv::random_u128() >> 1;
  std::vector<Worker> ws(workers);
  auto t_connect = SteadyClock::now();
  std::size_t given = 0;
  for (std::size_t w = 0; w < workers; ++w) {
    // The remainder goes to the first workers, one pair each: 10 pairs over 4 workers become 3, 3,
    // 2 and 2. The running sum given then offsets their rooms by 0, 3, 6 and 8, so no two workers
    // share one.
    std::size_t mine = pairs / workers + (w < pairs % workers ? 1 : 0);
    int cmd[2], rep[2];
    if (::pipe(cmd) < 0 || ::pipe(rep) < 0) die("pipe");
    // Text still buffered at the fork would exist in both processes and could be printed twice if
    // the child ended through die, which flushes stdout.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::close(cmd[1]);
      ::close(rep[0]);
      worker_main(cmd[0], rep[1], relay.addr, mine, base + given, static_cast<int>(w), bytes);
    }
    ::close(cmd[0]);
    ::close(rep[1]);
    ws[w] = Worker{pid, cmd[1], rep[0]};
    given += mine;
  }
  std::uint64_t ready = 0, failed = 0;
  std::vector<double> lat;
  // Reading each report also acts as a barrier: memory is sampled after all reporting workers have
  // settled their pairs.
  for (Worker& w : ws) {
    WorkerReady r;
    std::vector<double> l;
    if (!read_full(w.report, &r, sizeof r) || !read_vec(w.report, l)) {
      std::printf("  a client process failed\n");
      continue;
    }
    ready += r.ready;
    failed += r.failed;
    lat.insert(lat.end(), l.begin(), l.end());
  }
  double connect_s = seconds_between(t_connect, SteadyClock::now());
  std::printf(
      "  paired %llu of %zu in %.2f s (%llu failed); pairing latency p50 %.0f us, p99 %.0f us, max %.0f us\n",
      static_cast<unsigned long long>(ready), pairs, connect_s, static_cast<unsigned long long>(failed),
      percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 1.0));
  if (before) {
    std::printf("  relay before: VmRSS %.1f MiB, VmHWM %.1f MiB\n", before->rss_kib / 1024.0,
                before->hwm_kib / 1024.0);
  }
  print_proc("with the pairs open", relay.pid);
  if (auto s = read_proc(relay.pid); s && before && ready > 0) {
    std::printf("  relay memory per pair: %.2f KiB (VmRSS growth / pairs)\n",
                static_cast<double>(s->rss_kib - before->rss_kib) / static_cast<double>(ready));
  }

  if (bytes == 0) {
    if (hold > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(hold));
      print_proc(("after holding them " + std::to_string(hold).substr(0, 4) + " s").c_str(), relay.pid);
    }
  } else {
    auto cpu0 = read_proc(relay.pid);
    auto t0 = SteadyClock::now();
    // The workers connect first and start on this byte, so the transfers overlap and connecting is
    // not part of the measured time.
    for (Worker& w : ws) write_full(w.cmd, "G", 1);
    WorkerDone total;
    std::vector<double> secs;
    for (Worker& w : ws) {
      WorkerDone d;
      std::vector<double> s;
      if (!read_full(w.report, &d, sizeof d) || !read_vec(w.report, s)) continue;
      total.completed += d.completed;
      total.failed += d.failed;
      total.verify_errors += d.verify_errors;
      total.bytes += d.bytes;
      secs.insert(secs.end(), s.begin(), s.end());
    }
    // Ends with the last report, so the total rate is governed by the slowest worker.
    double wall = seconds_between(t0, SteadyClock::now());
    auto cpu1 = read_proc(relay.pid);
    std::printf(
        "  moved %.1f MiB in %.2f s: total %.0f MiB/s through the relay; %llu pairs completed, %llu failed, "
        "%llu verify errors\n",
        mib(total.bytes), wall, mib(total.bytes) / wall, static_cast<unsigned long long>(total.completed),
        static_cast<unsigned long long>(total.failed), static_cast<unsigned long long>(total.verify_errors));
    if (!secs.empty()) {
      // Times are turned into rates with both directions counted. The longest time is the slowest
      // pair, so percentile 1.0 of secs gives the lowest rate.
      auto rate = [&](double s) { return 2 * mib(bytes) / s; };
      std::printf(
          "  per pair (both ways): median %.1f MiB/s, slowest %.1f MiB/s, fastest %.1f MiB/s; "
          "pair time p50 %.3f s, p99 %.3f s\n",
          rate(percentile(secs, 0.5)), rate(percentile(secs, 1.0)), rate(percentile(secs, 0.0)),
          percentile(secs, 0.5), percentile(secs, 0.99));
    }
    if (cpu0 && cpu1) {
      double cpu = cpu1->cpu_seconds - cpu0->cpu_seconds;
      std::printf("  relay CPU during the transfer: %.2f s (%.0f%% of one core), %.2f ms per MiB\n", cpu,
                  100 * cpu / wall, 1000 * cpu / std::max(1.0, mib(total.bytes)));
    }
    print_proc("after", relay.pid);
  }
  for (Worker& w : ws) {
    // Releases a worker from whichever read it is in, after which it closes its sockets and exits.
    // All are released before the first is waited for, so they close down side by side.
    write_full(w.cmd, "X", 1);
    ::close(w.cmd);
  }
  for (Worker& w : ws) {
    ::waitpid(w.pid, nullptr, 0);
    ::close(w.report);
  }
  // Give the relay a moment to see the closes before the next scenario measures it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string default_relay_exe() {
#ifdef KV_RELAY_EXE
  // A path set at build time wins if it exists; otherwise the relay is looked for beside this
  // program's own executable.
  if (std::filesystem::exists(KV_RELAY_EXE)) return KV_RELAY_EXE;
#endif
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "kestrovaline-relay").string();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::uint64_t files = raise_files();
  // Filled before any fork, so workers inherit the same bytes. The tail repeats the start of the
  // period, which lets a chunk run past the wrap as one slice.
  g_pattern.resize(kPatternLen + kIoChunk);
  kv::random_bytes(std::span<std::uint8_t>(g_pattern.data(), kPatternLen));
  for (std::size_t i = kPatternLen; i < g_pattern.size(); ++i) g_pattern[i] = g_pattern[i - kPatternLen];

  std::size_t most_pairs = 1;
  // The latency pairs are open together; one more leaves room for the pair of the throughput run
  // before it.
  if (wants(o, "single")) most_pairs = std::max(most_pairs, o.latency_pairs + 1);
  if (wants(o, "idle")) most_pairs = std::max(most_pairs, o.idle_pairs);
  if (wants(o, "bulk")) most_pairs = std::max(most_pairs, o.bulk_pairs);
  Relay relay;
  if (o.relay_addr) {
    relay.addr = *o.relay_addr;
    relay.pid = o.relay_pid;
  } else {
    if (o.relay_exe.empty()) o.relay_exe = default_relay_exe();
    // A pair is two connections to the relay, and 64 are added as slack: 10000 pairs give a limit
    // of 20064.
    relay = start_relay(o.relay_exe, 2 * most_pairs + 64, o.buffer_kib);
    if (files < 2 * most_pairs + 16) {
      std::printf("note: the open file limit here is %llu, so the relay can hold at most about %llu pairs\n",
                  static_cast<unsigned long long>(files), static_cast<unsigned long long>((files - 16) / 2));
    }
  }
  std::printf("relay-load: relay at %s (pid %d), open file limit %llu\n", relay.addr.to_string().c_str(),
              static_cast<int>(relay.pid), static_cast<unsigned long long>(files));
  print_proc("at start", relay.pid);
  std::fflush(stdout);

  if (wants(o, "single")) scenario_single(o, relay);
  std::fflush(stdout);
  if (wants(o, "idle")) scenario_pairs(o, relay, "idle", o.idle_pairs, 0, o.idle_hold);
  if (wants(o, "bulk")) scenario_pairs(o, relay, "bulk", o.bulk_pairs, o.bulk_bytes, 0);

  int status = 0;
  if (relay.owned) {
    // Must come before the signal, as the memory lines in /proc are gone once the process has
    // exited.
    print_proc("at the end", relay.pid);
    std::fflush(stdout);
    ::kill(relay.pid, SIGTERM);
    // wait4 reaps the relay and also returns its usage over its whole life, with the peak resident
    // size in KiB on Linux.
    rusage ru{};
    ::wait4(relay.pid, &status, 0, &ru);
    std::printf("relay-load: relay exited with status %d; peak RSS %.1f MiB, CPU user %.2f s system %.2f s\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss / 1024.0,
                static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
                static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
    // A relay that dies from a signal or exits with a nonzero status makes the driver fail too, so
    // a script running it can tell.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
