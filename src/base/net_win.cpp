/*
 * Implements the kv::sys socket calls on Winsock. Both socket creators run ensure_sockets first,
 * since Winsock calls fail until the library is started. Errors come from WSAGetLastError rather
 * than errno and are mapped by socket_error to the same ErrorKind values that the code above tests
 * for. Handles travel as the signed sock_t and are turned back into SOCKET by h(). Buffer lengths
 * pass through clamp_len, so one recv or send may cover only part of a very large span.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "base/net_sys.h"

namespace kv::sys {

void ensure_sockets() {
  // call_once makes concurrent first callers wait until the start has finished; later calls cost
  // almost nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) fatal("Winsock could not start");
  });
}

Error socket_error(int e) {
  switch (e) {
    // Winsock gives WSAEWOULDBLOCK for a non-blocking connect still under way, so
    // TcpStream::connect sees would_block and goes on to poll.
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
      return {ErrorKind::would_block, e};
    case WSAEINTR:
      return {ErrorKind::interrupted, e};
    case WSAETIMEDOUT:
      return {ErrorKind::timed_out, e};
    case WSAECONNREFUSED:
      return {ErrorKind::connection_refused, e};
    case WSAECONNRESET:
      return {ErrorKind::connection_reset, e};
    case WSAECONNABORTED:
      return {ErrorKind::connection_aborted, e};
    case WSAENOTCONN:
      return {ErrorKind::not_connected, e};
    // Sending after the sending side was shut down gives this code; it shares the broken_pipe kind
    // so that callers need one test.
    case WSAESHUTDOWN:
      return {ErrorKind::broken_pipe, e};
    case WSAEHOSTUNREACH:
      return {ErrorKind::host_unreachable, e};
    case WSAENETUNREACH:
      return {ErrorKind::network_unreachable, e};
    case WSAEADDRINUSE:
      return {ErrorKind::address_in_use, e};
    default:
      return {ErrorKind::system, e};
  }
}

// The code is kept per thread and a later Winsock call may replace it, so this must run right
// after the failing call, before any cleanup.
unexpected<Error> last_socket_error() { return unexpected<Error>(socket_error(WSAGetLastError())); }

namespace {

unexpected<Error> last_error() { return last_socket_error(); }

sockaddr_in to_native(const SocketAddrV4& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  // The octets are already in network order and are copied unchanged; only the port goes through
  // htons.
  std::memcpy(&sa.sin_addr, a.ip.data(), 4);
  return sa;
}

Result<SocketAddrV4> from_native(const sockaddr_storage& ss) {
  // Guards the cast below, which holds only for an IPv4 address.
  if (ss.ss_family != AF_INET) return fail(ErrorKind::invalid_data);
  const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
  SocketAddrV4 a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

// INVALID_SOCKET has all bits set, so it becomes -1 as a sock_t and matches invalid_socket; this
// cast turns it back.
SOCKET h(sock_t s) { return static_cast<SOCKET>(s); }

// Winsock takes lengths as int, so a larger size_t could turn negative. The cap is 1 GiB: a 3 GiB
// write needs at least three sends, which write_all's loop makes from the returned counts.
int clamp_len(std::size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<int>(n); }

}  // namespace

Result<sock_t> socket_tcp() {
  ensure_sockets();
  // The flag keeps child processes from inheriting the handle, which could otherwise hold the
  // connection open after this process closes it.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  return static_cast<sock_t>(s);
}

Result<sock_t> socket_udp() {
  ensure_sockets();
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  return static_cast<sock_t>(s);
}

void close(sock_t s) { ::closesocket(h(s)); }
void shutdown_both(sock_t s) { ::shutdown(h(s), SD_BOTH); }

std::optional<std::size_t> bytes_unread(sock_t s) {
  u_long n = 0;
  if (::ioctlsocket(h(s), FIONREAD, &n) != 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Status set_nonblocking(sock_t s, bool on) {
  u_long v = on ? 1 : 0;
  // FIONBIO sets the mode outright, so there are no other flags to read and preserve first.
  if (::ioctlsocket(h(s), FIONBIO, &v) != 0) return last_error();
  return {};
}

Status set_nodelay(sock_t s, bool on) {
  BOOL v = on ? TRUE : FALSE;
  if (::setsockopt(h(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0)
    return last_error();
  return {};
}

Status set_timeout(sock_t s, bool send, Millis t) {
  // Winsock expects a DWORD of milliseconds here, not a timeval: 1500 ms is passed as 1500. Zero
  // means no time-out.
  DWORD v = static_cast<DWORD>(t.count());
  if (::setsockopt(h(s), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0)
    return last_error();
  return {};
}

Status set_buffer(sock_t s, bool send, int bytes) {
  if (::setsockopt(h(s), SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0)
    return last_error();
  return {};
}

Status set_reuse_addr(sock_t s) {
  // On Windows SO_REUSEADDR would let a second process steal a bound port; exclusive use is the
  // safe equivalent of the POSIX meaning (and makes a second instance fail to bind).
  BOOL v = TRUE;
  if (::setsockopt(h(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&v), sizeof v) != 0)
    return last_error();
  return {};
}

Status bind(sock_t s, const SocketAddrV4& a) {
  sockaddr_in sa = to_native(a);
  if (::bind(h(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
  return {};
}

Status listen(sock_t s, int backlog) {
  if (::listen(h(s), backlog) != 0) return last_error();
  return {};
}

Result<sock_t> accept(sock_t s) {
  // The peer's address is not requested; peer_addr looks it up when needed.
  SOCKET c = ::accept(h(s), nullptr, nullptr);
  if (c == INVALID_SOCKET) return last_error();
  return static_cast<sock_t>(c);
}

Status connect(sock_t s, const SocketAddrV4& a) {
  sockaddr_in sa = to_native(a);
  // On a non-blocking socket a connect in progress also lands here as a failure, with the kind
  // would_block.
  if (::connect(h(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
  return {};
}

Result<bool> poll(sock_t s, bool for_write, Millis t) {
  WSAPOLLFD p{};
  p.fd = h(s);
  p.events = for_write ? POLLWRNORM : POLLRDNORM;
  // Every negative time is passed as -1, which waits without limit; zero checks the state and
  // returns at once.
  int r = ::WSAPoll(&p, 1, t.count() < 0 ? -1 : static_cast<INT>(t.count()));
  if (r == SOCKET_ERROR) return last_error();
  // Error and hang-up events count towards r although they were not requested, so true means the
  // socket needs attention, not that the next call will succeed.
  return r > 0;
}

Result<std::pair<bool, bool>> poll_read_two(sock_t a, sock_t b, Millis t) {
  WSAPOLLFD p[2]{};
  p[0].fd = h(a);
  p[0].events = POLLRDNORM;
  p[1].fd = h(b);
  p[1].events = POLLRDNORM;
  int r = ::WSAPoll(p, 2, t.count() < 0 ? -1 : static_cast<INT>(t.count()));
  if (r == SOCKET_ERROR) return last_error();
  // On a time-out both revents stay 0, giving two false flags. Both can also be true when the
  // sockets become ready together.
  return std::pair<bool, bool>{p[0].revents != 0, p[1].revents != 0};
}

Result<StreamReady> poll_stream(sock_t s, bool for_write, sock_t waker, Millis t) {
  WSAPOLLFD p[2]{};
  p[0].fd = h(s);
  p[0].events = static_cast<SHORT>(POLLRDNORM | (for_write ? POLLWRNORM : 0));
  p[1].fd = h(waker);
  p[1].events = POLLRDNORM;
  // Without a waker, p[1] holds an invalid handle; the count of 1 keeps WSAPoll from looking at
  // it.
  const ULONG n = waker == invalid_socket ? 1 : 2;
  int r = ::WSAPoll(p, n, t.count() < 0 ? -1 : static_cast<INT>(t.count()));
  if (r == SOCKET_ERROR) return last_error();
  StreamReady ready;
  // POLLERR and POLLHUP arrive unrequested, so a broken connection ends the wait even when only
  // data was awaited.
  ready.readable = (p[0].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
  ready.writable = (p[0].revents & POLLWRNORM) != 0;
  // The n == 2 test ties woken to a real waker, which TcpStream::wait_ready relies on before it
  // uses its pointer.
  ready.woken = n == 2 && p[1].revents != 0;
  return ready;
}

Status pending_error(sock_t s) {
  int e = 0;
  int len = sizeof e;
  // A failure of the query itself comes from WSAGetLastError, while the socket's own error arrives
  // in e, where 0 means none.
  if (::getsockopt(h(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len) != 0) return last_error();
  if (e != 0) return unexpected<Error>(socket_error(e));
  return {};
}

Result<std::size_t> recv(sock_t s, std::span<std::uint8_t> buf) {
  // A return of 0 passes through as a success with no bytes, which read_exact turns into
  // end_of_input.
  int n = ::recv(h(s), reinterpret_cast<char*>(buf.data()), clamp_len(buf.size()), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> send(sock_t s, std::span<const std::uint8_t> data) {
  // No flag against signals is needed, as Windows raises none for a closed connection; the failure
  // comes back as an error code.
  int n = ::send(h(s), reinterpret_cast<const char*>(data.data()), clamp_len(data.size()), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

Result<SocketAddrV4> local_addr(sock_t s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(h(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return last_error();
  return from_native(ss);
}

Result<SocketAddrV4> peer_addr(sock_t s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  // Fails with not_connected when the socket has no peer.
  if (::getpeername(h(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return last_error();
  return from_native(ss);
}

}  // namespace kv::sys
