// TCP and UDP over IPv4 with deadlines. Every blocking call here is bounded: connect by its
// time-out, reads by the stream's receive time-out, writes by its send time-out.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv {

using Millis = std::chrono::milliseconds;

struct SocketAddrV4 {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  // "a.b.c.d:port": dotted decimal (no leading zeros in an octet), a colon, a decimal port.
  static std::optional<SocketAddrV4> parse(std::string_view s);
  std::string ip_string() const;
  std::string to_string() const;
  bool operator==(const SocketAddrV4&) const = default;
};
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s);

class Waker;

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(std::intptr_t s) : s_(s) {}
  TcpStream(TcpStream&& o) noexcept
      : s_(o.s_),
        recv_timeout_(o.recv_timeout_),
        send_timeout_(o.send_timeout_),
        nonblocking_(o.nonblocking_) {
    o.s_ = -1;
  }
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // Connects with a time-out; the stream comes back in blocking mode.
  static Result<TcpStream> connect(const SocketAddrV4& to, Millis timeout);

  Status set_nodelay(bool on);
  Status set_nonblocking(bool on);
  // Zero means no time-out. A read that waits longer fails with would_block, a write with timed_out.
  Status set_send_timeout(Millis t);
  Status set_recv_timeout(Millis t);

  // Up to buf.size() bytes; 0 means the peer closed its side.
  Result<std::size_t> read_some(std::span<std::uint8_t> buf);
  // All of buf; a close before that is end_of_input.
  Status read_exact(std::span<std::uint8_t> buf);
  // All of data, retrying interrupted and partial writes.
  Status write_all(std::span<const std::uint8_t> data);
  // As much of data as the socket takes now, without waiting (0 when its buffer is full).
  Result<std::size_t> write_now(std::span<const std::uint8_t> data);
  // True when a read would not block (data, or the peer closed) within t.
  Result<bool> wait_readable(Millis t);
  // The same, but returns false at once when `waker` is woken (its wakes are then consumed).
  Result<bool> wait_readable(Millis t, Waker& waker);
  // Until readable, or writable when `for_write`, or `waker` (if any) woken, within t.
  struct Ready {
    bool readable = false, writable = false;
  };
  Result<Ready> wait_ready(Millis t, bool for_write, Waker* waker);
  // The bytes that have arrived and are not read yet; nothing when the system cannot tell.
  std::optional<std::size_t> bytes_unread() const;

  Result<SocketAddrV4> local_addr() const;
  Result<SocketAddrV4> peer_addr() const;
  void shutdown_both();
  void close();
  bool is_open() const { return s_ != -1; }
  std::intptr_t native() const { return s_; }

 private:
  std::intptr_t s_ = -1;
  Millis recv_timeout_{0};
  Millis send_timeout_{0};
  bool nonblocking_ = false;
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& o) noexcept : s_(o.s_) { o.s_ = -1; }
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  static Result<TcpListener> bind(const SocketAddrV4& at, int backlog = 128);
  Status set_nonblocking(bool on);
  // In non-blocking mode, nothing waiting is would_block. The accepted stream is blocking.
  Result<TcpStream> accept();
  // Blocking accept bounded by t: timed_out when nobody came.
  Result<TcpStream> accept_within(Millis t);
  Result<SocketAddrV4> local_addr() const;
  void close();
  bool is_open() const { return s_ != -1; }
  std::intptr_t native() const { return s_; }

 private:
  std::intptr_t s_ = -1;
};

// Ends another thread's wait on a stream early (TcpStream::wait_readable with a waker): a UDP socket
// on the loopback interface, connected to itself; wake() sends it one byte.
class Waker {
 public:
  static Result<Waker> open();
  Waker(Waker&& o) noexcept : s_(o.s_) { o.s_ = -1; }
  Waker& operator=(Waker&&) = delete;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();
  // From any thread; a wake that cannot be sent (the socket's buffer full of earlier wakes) is
  // not needed.
  void wake();
  // Reads away the wakes that arrived.
  void drain();
  std::intptr_t native() const { return s_; }

 private:
  explicit Waker(std::intptr_t s) : s_(s) {}
  std::intptr_t s_ = -1;
};

// Binds a UDP socket to `bind_at`, connects it to `dest` (which only picks the outgoing interface;
// nothing is sent) and returns the local address the system chose.
Result<SocketAddrV4> udp_route_local_addr(const SocketAddrV4& bind_at, const SocketAddrV4& dest);

}  // namespace kv
