/*
 * Implements the kv::sys socket calls on POSIX descriptors. Failures are read from errno straight
 * after the call and mapped by socket_error to an ErrorKind that keeps the raw number, so callers
 * can branch without knowing the system's codes. Addresses pass through to_native and from_native,
 * and handles are narrowed from sock_t to int by fd(). The poll functions retry after a signal
 * themselves, whereas recv, send and accept report interrupted and leave the retry to TcpStream
 * and TcpListener.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/net_sys.h"

namespace kv::sys {

Error socket_error(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two constants are equal, a second label with the same value would not compile.
    case EWOULDBLOCK:
#endif
    // A non-blocking connect reports this while the handshake runs; TcpStream::connect takes
    // would_block as its cue to poll.
    case EINPROGRESS:
      return {ErrorKind::would_block, e};
    case EINTR:
      return {ErrorKind::interrupted, e};
    case ETIMEDOUT:
      return {ErrorKind::timed_out, e};
    case ECONNREFUSED:
      return {ErrorKind::connection_refused, e};
    case ECONNRESET:
      return {ErrorKind::connection_reset, e};
    case ECONNABORTED:
      return {ErrorKind::connection_aborted, e};
    case ENOTCONN:
      return {ErrorKind::not_connected, e};
    case EPIPE:
      return {ErrorKind::broken_pipe, e};
    case EHOSTUNREACH:
      return {ErrorKind::host_unreachable, e};
    case ENETUNREACH:
      return {ErrorKind::network_unreachable, e};
    case EADDRINUSE:
      return {ErrorKind::address_in_use, e};
    default:
      // Codes without a kind of their own stay distinguishable through the raw number in e.
      return {ErrorKind::system, e};
  }
}

unexpected<Error> last_socket_error() { return unexpected<Error>(socket_error(errno)); }

void ensure_sockets() {}

namespace {

unexpected<Error> last_error() { return last_socket_error(); }

sockaddr_in to_native(const SocketAddrV4& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Only the port needs converting to network order. The ip array already holds its bytes in that
  // order, first octet first, so it is copied as it is.
  sa.sin_port = htons(a.port);
  std::memcpy(&sa.sin_addr, a.ip.data(), 4);
  return sa;
}

Result<SocketAddrV4> from_native(const sockaddr_storage& ss) {
  // The cast below is valid only for an IPv4 address, so other families are refused first.
  if (ss.ss_family != AF_INET) return fail(ErrorKind::invalid_data);
  const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
  SocketAddrV4 a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

int fd(sock_t s) { return static_cast<int>(s); }

}  // namespace

Result<sock_t> socket_tcp() {
  // SOCK_CLOEXEC sets the flag as the socket is created, leaving no moment in which another
  // thread's fork and exec could pass the descriptor on.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return last_error();
  return s;
}

Result<sock_t> socket_udp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return last_error();
  return s;
}

void close(sock_t s) { ::close(fd(s)); }
void shutdown_both(sock_t s) { ::shutdown(fd(s), SHUT_RDWR); }

std::optional<std::size_t> bytes_unread(sock_t s) {
  int n = 0;
  if (::ioctl(fd(s), FIONREAD, &n) != 0 || n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Status set_nonblocking(sock_t s, bool on) {
  int flags = ::fcntl(fd(s), F_GETFL, 0);
  if (flags < 0) return last_error();
  // Changes the one bit and writes the rest back, so other status flags on the descriptor survive.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd(s), F_SETFL, flags) < 0) return last_error();
  return {};
}

Status set_nodelay(sock_t s, bool on) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd(s), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) < 0) return last_error();
  return {};
}

Status set_timeout(sock_t s, bool send, Millis t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  // Splits milliseconds into seconds and microseconds: 1500 gives tv_sec 1 and tv_usec 500000.
  // Zero in both turns the time-out off.
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(fd(s), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv) < 0)
    return last_error();
  return {};
}

Status set_buffer(sock_t s, bool send, int bytes) {
  if (::setsockopt(fd(s), SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &bytes, sizeof bytes) < 0)
    return last_error();
  return {};
}

Status set_reuse_addr(sock_t s) {
  // POSIX SO_REUSEADDR only permits rebinding over TIME_WAIT, never two live listeners.
  int v = 1;
  if (::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) < 0) return last_error();
  return {};
}

Status bind(sock_t s, const SocketAddrV4& a) {
  sockaddr_in sa = to_native(a);
  if (::bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return last_error();
  return {};
}

Status listen(sock_t s, int backlog) {
  if (::listen(fd(s), backlog) < 0) return last_error();
  return {};
}

Result<sock_t> accept(sock_t s) {
  // The close-on-exec flag is not inherited from the listener, so it is asked for again. The
  // peer's address is left to peer_addr.
  int c = ::accept4(fd(s), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return last_error();
  return c;
}

Status connect(sock_t s, const SocketAddrV4& a) {
  sockaddr_in sa = to_native(a);
  if (::connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return last_error();
  return {};
}

Result<bool> poll(sock_t s, bool for_write, Millis t) {
  pollfd p{fd(s), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    int r = ::poll(&p, 1, t.count() < 0 ? -1 : static_cast<int>(t.count()));
    // A signal restarts the wait, so callers do not see interrupted from here.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    // poll also reports errors and hang-ups that were not asked for, so true can mean a broken
    // socket; the next call on it, or pending_error, gives the cause.
    return r > 0;
  }
}

Result<std::pair<bool, bool>> poll_read_two(sock_t a, sock_t b, Millis t) {
  pollfd p[2] = {{fd(a), POLLIN, 0}, {fd(b), POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, 2, t.count() < 0 ? -1 : static_cast<int>(t.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    // Any event counts, including an error or hang-up, so a dead socket ends the wait instead of
    // being missed.
    return std::pair<bool, bool>{p[0].revents != 0, p[1].revents != 0};
  }
}

Result<StreamReady> poll_stream(sock_t s, bool for_write, sock_t waker, Millis t) {
  pollfd p[2] = {{fd(s), static_cast<short>(POLLIN | (for_write ? POLLOUT : 0)), 0}, {fd(waker), POLLIN, 0}};
  // With no waker the count of 1 keeps the second entry out of the poll.
  const nfds_t n = waker == invalid_socket ? 1 : 2;
  for (;;) {
    int r = ::poll(p, n, t.count() < 0 ? -1 : static_cast<int>(t.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    StreamReady ready;
    ready.readable = (p[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    // POLLOUT is reported only if requested, so this stays false when for_write is false.
    ready.writable = (p[0].revents & POLLOUT) != 0;
    ready.woken = n == 2 && p[1].revents != 0;
    return ready;
  }
}

Status pending_error(sock_t s) {
  int e = 0;
  socklen_t len = sizeof e;
  // Two failures are possible: the query itself, found in errno, or the socket's stored error,
  // delivered in e. Reading SO_ERROR also clears it, so a second call would report success.
  if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &e, &len) < 0) return last_error();
  if (e != 0) return unexpected<Error>(socket_error(e));
  return {};
}

Result<std::size_t> recv(sock_t s, std::span<std::uint8_t> buf) {
  ssize_t n = ::recv(fd(s), buf.data(), buf.size(), 0);
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> send(sock_t s, std::span<const std::uint8_t> data) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default. With it the call fails with EPIPE, mapped to broken_pipe.
  ssize_t n = ::send(fd(s), data.data(), data.size(), MSG_NOSIGNAL);
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

Result<SocketAddrV4> local_addr(sock_t s) {
  // sockaddr_storage has room for an address of any family; from_native then checks which one came
  // back.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&ss), &len) < 0) return last_error();
  return from_native(ss);
}

Result<SocketAddrV4> peer_addr(sock_t s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd(s), reinterpret_cast<sockaddr*>(&ss), &len) < 0) return last_error();
  return from_native(ss);
}

}  // namespace kv::sys
