// The relay's window on the operating system: readiness polling and the handful of non-blocking
// socket calls the forwarding loop makes. poller_posix.cpp implements it with epoll, poller_win.cpp
// with WSAPoll; the relay core above never sees a native handle type.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/net.h"

namespace kv::relay {

using Socket = std::intptr_t;
inline constexpr Socket no_socket = -1;

// Interest bits.
inline constexpr unsigned want_read = 1;
inline constexpr unsigned want_write = 2;

struct PollEvent {
  std::uint64_t token = 0;
  bool readable = false;
  bool writable = false;
  bool broken = false;  // error or hang-up: the socket is reported whatever its interest
};

class Poller {
 public:
  static Result<std::unique_ptr<Poller>> create();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // A socket is registered once; `interest` may be 0 (then only breakage is reported).
  Status add(Socket s, std::uint64_t token, unsigned interest);
  Status modify(Socket s, std::uint64_t token, unsigned interest);
  // Call before handing the socket to another poller.
  void remove(Socket s);
  // Call before closing the socket. With epoll closing it is enough (no other descriptor refers to
  // it), so this costs no system call there.
  void forget(Socket s);
  // Waits up to `timeout` for readiness or wake(), then replaces `out` with what is ready.
  Status wait(Millis timeout, std::vector<PollEvent>& out);
  // Makes the current or next wait return. Thread-safe and async-signal-safe on POSIX.
  void wake();

  struct Impl;

 private:
  explicit Poller(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Accepted {
  Socket socket = no_socket;
  std::array<std::uint8_t, 4> peer_ip{};
};

// A non-blocking listener (address reuse as the platform understands it safely). `share_port`: other
// listeners of this process may bind the same port and the kernel spreads new connections over
// them (SO_REUSEPORT; only where can_share_port() in relay.h says so).
Result<Socket> listen_tcp(const SocketAddrV4& at, int backlog, bool share_port = false);
// The next waiting connection, already non-blocking with TCP_NODELAY set; would_block when none.
Result<Accepted> accept_connection(Socket listener);
// True for the accept failures that mean "out of descriptors or kernel memory": accepting must
// pause, or the listener stays ready and the loop spins.
bool is_resource_exhaustion(const Error& e);
// 0 is the peer's orderly close; would_block when nothing is waiting.
Result<std::size_t> receive(Socket s, std::span<std::uint8_t> buf);
// Never raises SIGPIPE; would_block when the send buffer is full.
Result<std::size_t> send_some(Socket s, std::span<const std::uint8_t> data);
// Sends FIN after what is queued; the socket can still be read.
void shutdown_send(Socket s);
void close_socket(Socket s);
Result<SocketAddrV4> socket_local_addr(Socket s);

// Bytes on their way from one socket to another, at most about capacity() of them.
class Conduit {
 public:
  virtual ~Conduit() = default;
  // Moves what `from` has into the conduit, as much as fits. 0 means `from` reached its end;
  // would_block means `from` has nothing now or the conduit takes no more (then full() is true).
  virtual Result<std::size_t> fill(Socket from) = 0;
  // Moves what the conduit holds into `to`; would_block when `to` takes nothing now.
  virtual Result<std::size_t> drain(Socket to) = 0;
  virtual std::size_t size() const = 0;
  virtual std::size_t capacity() const = 0;
  virtual bool full() const = 0;
  // A splice pipe (two descriptors), not a memory buffer.
  virtual bool is_pipe() const { return false; }
};

// How far pipes may grow past their first capacity, shared by all that a relay holds: each up to
// `max_capacity`, and only while all of them together (`held` of the first capacity, plus what
// they grew) stay within `allowance` bytes, the kernel's soft limit on one user's pipe pages (past
// it an unprivileged process gets small pipes).
struct PipeGrowth {
  std::size_t max_capacity = 0;
  std::size_t allowance = SIZE_MAX;
  const std::atomic<std::size_t>* held = nullptr;
  std::atomic<std::size_t> grown{0};
};

// A plain memory buffer of `capacity` bytes.
std::unique_ptr<Conduit> make_memory_conduit(std::size_t capacity);
// The platform's fastest conduit: on Linux a pipe moved with splice(2), so payload bytes are never
// copied through the relay, that may grow as `growth` allows; a memory buffer elsewhere or when no
// pipe can be had.
std::unique_ptr<Conduit> make_conduit(std::size_t capacity, PipeGrowth* growth = nullptr);
// The kernel's soft limit on the pipe bytes of one user, SIZE_MAX where there is none.
std::size_t pipe_allowance();

// Called by the thread that runs the loop, before it starts.
void prepare_loop_thread();

}  // namespace kv::relay
