// The few socket calls that differ between Winsock and POSIX; used by src/base and the relay's
// event loop.
#pragma once
#include <cstdint>
#include <span>
#include <utility>

#include "base/net.h"
#include "base/unique.h"

namespace kv::sys {

using sock_t = std::intptr_t;
constexpr sock_t invalid_socket = -1;

// The error kind of one of this system's socket error codes (errno, or a WSA code).
Error socket_error(int code);
// The error of the socket call that just failed on this thread.
unexpected<Error> last_socket_error();
// Starts the socket library once (Winsock); nothing elsewhere.
void ensure_sockets();

Result<sock_t> socket_tcp();
Result<sock_t> socket_udp();
void close(sock_t s);

struct SocketTraits {
  using value_type = sock_t;
  static sock_t invalid() { return invalid_socket; }
  static void close(sock_t s) { sys::close(s); }
};
// A socket owned outside TcpStream and TcpListener.
using UniqueSocket = Unique<SocketTraits>;
void shutdown_both(sock_t s);
// The bytes received and not yet read; nothing when the system cannot tell.
std::optional<std::size_t> bytes_unread(sock_t s);
Status set_nonblocking(sock_t s, bool on);
Status set_nodelay(sock_t s, bool on);
Status set_timeout(sock_t s, bool send, Millis t);
Status set_reuse_addr(sock_t s);
// SO_SNDBUF or SO_RCVBUF (a socket accepted from a listener inherits them): tests use it to make a
// loopback connection hold little, as a slow line does.
Status set_buffer(sock_t s, bool send, int bytes);
Status bind(sock_t s, const SocketAddrV4& a);
Status listen(sock_t s, int backlog);
// Non-blocking accept or blocking, as the socket is set.
Result<sock_t> accept(sock_t s);
// On a non-blocking socket: ok when connected at once, would_block while in progress.
Status connect(sock_t s, const SocketAddrV4& a);
// Waits until readable (or writable); true when ready, false on time-out. Negative t waits forever.
Result<bool> poll(sock_t s, bool for_write, Millis t);
// Waits until a or b is readable; each flag says which. Both false on time-out.
Result<std::pair<bool, bool>> poll_read_two(sock_t a, sock_t b, Millis t);
// Waits until s is readable, or writable when `for_write`, or `waker` (invalid_socket: none) is
// readable; every flag false on time-out. An error or hang-up on s counts as readable (the read
// then reports it).
struct StreamReady {
  bool readable = false, writable = false, woken = false;
};
Result<StreamReady> poll_stream(sock_t s, bool for_write, sock_t waker, Millis t);
// The pending error of a socket (SO_ERROR), as a Status.
Status pending_error(sock_t s);
// 0 is the peer's orderly close.
Result<std::size_t> recv(sock_t s, std::span<std::uint8_t> buf);
Result<std::size_t> send(sock_t s, std::span<const std::uint8_t> data);
Result<SocketAddrV4> local_addr(sock_t s);
Result<SocketAddrV4> peer_addr(sock_t s);

}  // namespace kv::sys
