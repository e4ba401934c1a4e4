/*
 * Parses and prints IPv4 addresses and builds streams, listeners and a wake-up socket on the
 * kv::sys calls. A stream or listener owns one handle, -1 meaning none; a move hands it over and
 * close() resets it, so no handle is closed twice. Streams leave connect and accept in blocking
 * mode, and nonblocking_ holds the mode the caller chose, which write_all and write_now may switch
 * for a moment and then restore. Timed waits go through the sys poll calls, where a Waker can end
 * a wait early.
 */
#include "base/net.h"

#include "base/net_sys.h"

namespace kv {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
  std::array<std::uint8_t, 4> ip{};
  for (int i = 0; i < 4; ++i) {
    std::size_t n = 0;
    unsigned v = 0;
    // Stopping after four digits keeps v at 9999 or less, so it cannot overflow, while a fourth
    // digit is enough for the n > 3 test to reject.
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9')
      v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    // "0" passes, "01" fails on its leading zero, "256" on its value and an empty octet on n == 0.
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    ip[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    s.remove_prefix(n);
    if (i < 3) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return ip;
}

std::optional<SocketAddrV4> SocketAddrV4::parse(std::string_view s) {
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(s.substr(0, colon));
  std::string_view p = s.substr(colon + 1);
  // At most five digits keeps port at 99999 or less, so the sum below cannot overflow before the
  // range check. Leading zeros pass here: "00080" is port 80.
  if (!ip || p.empty() || p.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return SocketAddrV4{*ip, static_cast<std::uint16_t>(port)};
}

std::string SocketAddrV4::ip_string() const {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string SocketAddrV4::to_string() const { return ip_string() + ":" + std::to_string(port); }

// ---- TcpStream ----

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  // Without this test a self-assignment would close the very handle it is meant to keep.
  if (this != &o) {
    close();
    s_ = o.s_;
    recv_timeout_ = o.recv_timeout_;
    send_timeout_ = o.send_timeout_;
    nonblocking_ = o.nonblocking_;
    o.s_ = -1;
  }
  return *this;
}

Result<TcpStream> TcpStream::connect(const SocketAddrV4& to, Millis timeout) {
  auto s = sys::socket_tcp();
  if (!s) return fail(s.error());
  // From here the stream owns the handle, so every early return below closes it.
  TcpStream stream(*s);
  if (auto r = sys::set_nonblocking(*s, true); !r) return fail(r.error());
  auto c = sys::connect(*s, to);
  if (!c) {
    // would_block means the handshake is under way; its end shows as the socket turning writable.
    if (c.error().kind != ErrorKind::would_block) return fail(c.error());
    auto ready = sys::poll(*s, true, timeout);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(ErrorKind::timed_out);
    // A failed connect also ends the poll, so readiness alone proves nothing; the pending error
    // tells success from refusal.
    if (auto e = sys::pending_error(*s); !e) return fail(e.error());
  }
  if (auto r = stream.set_nonblocking(false); !r) return fail(r.error());
  return stream;
}

Status TcpStream::set_nodelay(bool on) { return sys::set_nodelay(s_, on); }
Status TcpStream::set_nonblocking(bool on) {
  auto r = sys::set_nonblocking(s_, on);
  // Recorded only on success, so the flag keeps matching the socket's real mode.
  if (r) nonblocking_ = on;
  return r;
}

Status TcpStream::set_send_timeout(Millis t) {
  send_timeout_ = t;
  return sys::set_timeout(s_, true, t);
}

Status TcpStream::set_recv_timeout(Millis t) {
  recv_timeout_ = t;
  return sys::set_timeout(s_, false, t);
}

Result<std::size_t> TcpStream::read_some(std::span<std::uint8_t> buf) {
  // Waiting in poll rather than inside recv keeps the socket usable after a time-out (Winsock
  // leaves a socket whose SO_RCVTIMEO struck in an undefined state).
  if (recv_timeout_.count() > 0) {
    // The time-out starts afresh on each call, so read_exact bounds each wait for more bytes, not
    // its total time.
    auto ready = sys::poll(s_, false, recv_timeout_);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(ErrorKind::would_block);
  }
  for (;;) {
    auto n = sys::recv(s_, buf);
    if (!n && n.error().kind == ErrorKind::interrupted) continue;
    return n;
  }
}

Status TcpStream::read_exact(std::span<std::uint8_t> buf) {
  // An empty buf succeeds without touching the socket. On failure the bytes read so far stay in
  // buf, but their count is not returned.
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = read_some(buf.subspan(done));
    if (!n) return fail(n.error());
    if (*n == 0) return fail(ErrorKind::end_of_input);
    done += *n;
  }
  return {};
}

Status TcpStream::write_all(std::span<const std::uint8_t> data) {
  // Writes never block inside send(): with a send time-out the socket is non-blocking for the
  // duration and every wait for buffer space is a poll bounded by that time-out. (Not every
  // Winsock honours SO_SNDTIMEO on a blocking send.)
  const bool toggle = send_timeout_.count() > 0 && !nonblocking_;
  if (toggle) {
    // Calls sys directly so that nonblocking_ keeps the caller's mode, which is the one restored
    // at the end.
    if (auto r = sys::set_nonblocking(s_, true); !r) return r;
  }
  Status result;
  std::size_t done = 0;
  while (done < data.size()) {
    // If 10 bytes are given and send takes 6, the next round offers the 4 bytes from offset 6.
    auto n = sys::send(s_, data.subspan(done));
    if (n) {
      done += *n;
      continue;
    }
    if (n.error().kind == ErrorKind::interrupted) continue;
    if (n.error().kind != ErrorKind::would_block) {
      result = fail(n.error());
      break;
    }
    // sys::poll waits forever on a negative time, so a zero time-out, meaning none, becomes -1.
    // The limit applies to each wait, not to the whole write.
    Millis wait = send_timeout_.count() > 0 ? send_timeout_ : Millis(-1);
    auto ready = sys::poll(s_, true, wait);
    if (!ready) {
      result = fail(ready.error());
      break;
    }
    if (!*ready) {
      result = fail(ErrorKind::timed_out);
      break;
    }
  }
  if (toggle) {
    // Failures above break out of the loop rather than return, so that the mode is restored here.
    // An earlier write error wins over a failure to restore.
    if (auto r = sys::set_nonblocking(s_, false); !r && result) result = r;
  }
  return result;
}

Result<std::size_t> TcpStream::write_now(std::span<const std::uint8_t> data) {
  const bool toggle = !nonblocking_;
  if (toggle) {
    if (auto r = sys::set_nonblocking(s_, true); !r) return fail(r.error());
  }
  Result<std::size_t> written = std::size_t{0};
  for (;;) {
    auto n = sys::send(s_, data);
    if (!n && n.error().kind == ErrorKind::interrupted) continue;
    // would_block leaves written at 0, so a full buffer reads as "nothing taken" and not as an
    // error.
    if (n || n.error().kind != ErrorKind::would_block) written = n;
    break;
  }
  if (toggle) {
    if (auto r = sys::set_nonblocking(s_, false); !r && written) return fail(r.error());
  }
  return written;
}

Result<bool> TcpStream::wait_readable(Millis t) { return sys::poll(s_, false, t); }

Result<TcpStream::Ready> TcpStream::wait_ready(Millis t, bool for_write, Waker* waker) {
  auto ready = sys::poll_stream(s_, for_write, waker ? waker->native() : sys::invalid_socket, t);
  if (!ready) return fail(ready.error());
  // woken is set only when a valid waker socket was polled, so waker is not null here.
  if (ready->woken) waker->drain();
  return Ready{ready->readable, ready->writable};
}

Result<bool> TcpStream::wait_readable(Millis t, Waker& waker) {
  auto ready = sys::poll_read_two(s_, waker.native(), t);
  if (!ready) return fail(ready.error());
  // Unread wakes would make the next wait return at once. Data and a wake can arrive together;
  // first still reports the data.
  if (ready->second) waker.drain();
  return ready->first;
}
std::optional<std::size_t> TcpStream::bytes_unread() const {
  if (s_ == -1) return std::nullopt;
  return sys::bytes_unread(s_);
}
Result<SocketAddrV4> TcpStream::local_addr() const { return sys::local_addr(s_); }
Result<SocketAddrV4> TcpStream::peer_addr() const { return sys::peer_addr(s_); }

void TcpStream::shutdown_both() {
  // The handle stays owned and open; close() or the destructor still has to release it.
  if (s_ != -1) sys::shutdown_both(s_);
}

void TcpStream::close() {
  if (s_ != -1) {
    sys::close(s_);
    s_ = -1;
  }
}

// ---- TcpListener ----

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    close();
    s_ = o.s_;
    o.s_ = -1;
  }
  return *this;
}

Result<TcpListener> TcpListener::bind(const SocketAddrV4& at, int backlog) {
  auto s = sys::socket_tcp();
  if (!s) return fail(s.error());
  TcpListener l;
  l.s_ = *s;
  // The option has to be set before bind, since bind is what consults it.
  if (auto r = sys::set_reuse_addr(*s); !r) return fail(r.error());
  if (auto r = sys::bind(*s, at); !r) return fail(r.error());
  if (auto r = sys::listen(*s, backlog); !r) return fail(r.error());
  return l;
}

Status TcpListener::set_nonblocking(bool on) { return sys::set_nonblocking(s_, on); }

Result<TcpStream> TcpListener::accept() {
  for (;;) {
    auto a = sys::accept(s_);
    if (!a && a.error().kind == ErrorKind::interrupted) continue;
    if (!a) return fail(a.error());
    // Owned at once, so a failure to set the mode closes the accepted socket.
    TcpStream st(*a);
    // Accepted sockets inherit non-blocking mode on some systems; callers expect blocking.
    if (auto r = st.set_nonblocking(false); !r) return fail(r.error());
    return st;
  }
}

Result<TcpStream> TcpListener::accept_within(Millis t) {
  auto ready = sys::poll(s_, false, t);
  if (!ready) return fail(ready.error());
  if (!*ready) return fail(ErrorKind::timed_out);
  return accept();
}

Result<SocketAddrV4> TcpListener::local_addr() const { return sys::local_addr(s_); }

void TcpListener::close() {
  if (s_ != -1) {
    sys::close(s_);
    s_ = -1;
  }
}

Result<Waker> Waker::open() {
  sys::ensure_sockets();
  auto created = sys::socket_udp();
  if (!created) return fail(created.error());
  sys::UniqueSocket s(*created);
  // Port 0 lets the system pick a free port; local_addr then reads it back so that the socket can
  // connect to itself.
  const SocketAddrV4 loopback{{127, 0, 0, 1}, 0};
  if (auto r = sys::bind(s.get(), loopback); !r) return fail(r.error());
  auto self = sys::local_addr(s.get());
  if (!self) return fail(self.error());
  // Once connected, the socket takes datagrams only from its own address, and send needs no
  // destination.
  if (auto r = sys::connect(s.get(), *self); !r) return fail(r.error());
  // Non-blocking mode keeps wake() from waiting on a full buffer and lets drain() stop when no
  // wakes are left.
  if (auto r = sys::set_nonblocking(s.get(), true); !r) return fail(r.error());
  return Waker(s.release());
}

Waker::~Waker() {
  if (s_ != -1) sys::close(s_);
}

void Waker::wake() {
  const std::uint8_t one = 1;
  (void)sys::send(s_, std::span(&one, 1));
}

void Waker::drain() {
  std::array<std::uint8_t, 64> buf{};
  // Each pass discards one datagram; the loop ends on the first error, which is would_block once
  // the queue is empty.
  while (sys::recv(s_, buf)) {
  }
}

Result<SocketAddrV4> udp_route_local_addr(const SocketAddrV4& bind_at, const SocketAddrV4& dest) {
  auto created = sys::socket_udp();
  if (!created) return fail(created.error());
  const sys::UniqueSocket s(*created);
  if (auto r = sys::bind(s.get(), bind_at); !r) return fail(r.error());
  if (auto r = sys::connect(s.get(), dest); !r) return fail(r.error());
  return sys::local_addr(s.get());
}

}  // namespace kv
