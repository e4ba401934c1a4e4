// WSAPoll over every registered socket: linear in the number of connections, which is fine for a
// relay run on Windows for testing; the Linux build is the one that carries load.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/net_sys.h"
#include "poller.h"
#include "relay.h"

namespace kv::relay {

namespace {

unexpected<Error> last_error() { return sys::last_socket_error(); }

SOCKET h(Socket s) { return static_cast<SOCKET>(s); }

// Winsock takes lengths as int, so a size such as 0xC0000000 would turn negative in the cast; it
// is cut to 0x40000000 and the caller sees a short count.
int clamp_len(std::size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<int>(n); }

Status make_nonblocking(SOCKET s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return last_error();
  return {};
}

struct Entry {
  SOCKET s;
  std::uint64_t token;
  unsigned interest;
};

}  // namespace

// `entries` is dense and `index` maps each socket to its position there, so the two must change
// together. `fds` and `fd_entry` run in parallel and are rebuilt by every wait().
struct Poller::Impl {
  // A UDP socket connected to itself: wake() sends it one datagram, which WSAPoll sees.
  SOCKET wake_socket = INVALID_SOCKET;
  std::vector<Entry> entries;
  std::unordered_map<SOCKET, std::size_t> index;
  std::vector<WSAPOLLFD> fds;
  std::vector<std::size_t> fd_entry;

  // Closes the wake socket alone; registered sockets still belong to whoever added them.
  ~Impl() {
    if (wake_socket != INVALID_SOCKET) ::closesocket(wake_socket);
  }
};

Poller::Poller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Poller::~Poller() = default;

Result<std::unique_ptr<Poller>> Poller::create() {
  sys::ensure_sockets();
  // Owning the socket through `impl` from the start means that each early return below closes it.
  auto impl = std::make_unique<Impl>();
  impl->wake_socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (impl->wake_socket == INVALID_SOCKET) return last_error();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick one; getsockname() then reads it back, so that connect() can aim
  // the socket at itself.
  if (::bind(impl->wake_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
  int len = sizeof sa;
  if (::getsockname(impl->wake_socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
  if (::connect(impl->wake_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
  // wait() drains this socket until recv() fails, which on a blocking socket would hang the loop.
  if (auto r = make_nonblocking(impl->wake_socket); !r) return fail(r.error());
  return std::unique_ptr<Poller>(new Poller(std::move(impl)));
}

// A duplicate is refused before anything changes. The index takes the size before the push, which
// is the new entry's position.
Status Poller::add(Socket s, std::uint64_t token, unsigned interest) {
  if (impl_->index.count(h(s))) return fail(ErrorKind::invalid_data);
  impl_->index[h(s)] = impl_->entries.size();
  impl_->entries.push_back(Entry{h(s), token, interest});
  return {};
}

// Takes effect at the next wait(). An interest of 0 keeps the socket registered but unpolled,
// which is how the relay pauses its listener.
Status Poller::modify(Socket s, std::uint64_t token, unsigned interest) {
  auto it = impl_->index.find(h(s));
  if (it == impl_->index.end()) return fail(ErrorKind::not_found);
  impl_->entries[it->second].token = token;
  impl_->entries[it->second].interest = interest;
  return {};
}

void Poller::remove(Socket s) {
  auto it = impl_->index.find(h(s));
  if (it == impl_->index.end()) return;
  std::size_t i = it->second;
  impl_->index.erase(it);
  // The last entry fills the gap: removing A from A, B, C moves C to 0 and sets its index to 0.
  // When the removed entry is itself last, this step must be skipped, or it would put the erased
  // key back.
  if (i + 1 != impl_->entries.size()) {
    impl_->entries[i] = impl_->entries.back();
    impl_->index[impl_->entries[i].s] = i;
  }
  impl_->entries.pop_back();
}

// The entry has to go before the socket is closed: a later socket with the same handle value would
// be refused by add(). Unregistered sockets are ignored.
void Poller::forget(Socket s) { remove(s); }

Status Poller::wait(Millis timeout, std::vector<PollEvent>& out) {
  out.clear();
  Impl& m = *impl_;
  m.fds.clear();
  m.fd_entry.clear();
  // Slot 0 is the wake socket, so the array is never empty, even with no connections.
  m.fds.push_back(WSAPOLLFD{m.wake_socket, POLLRDNORM, 0});
  // A filler that keeps both arrays aligned; the event loop below starts at 1 and does not read
  // it.
  m.fd_entry.push_back(0);
  // WSAPoll rejects an entry that asks for nothing, so sockets without interest sit out a round.
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const Entry& e = m.entries[i];
    SHORT ev = 0;
    if (e.interest & want_read) ev |= POLLRDNORM;
    if (e.interest & want_write) ev |= POLLWRNORM;
    if (ev == 0) continue;
    m.fds.push_back(WSAPOLLFD{e.s, ev, 0});
    m.fd_entry.push_back(i);
  }
  INT ms = timeout.count() < 0 ? -1 : static_cast<INT>(timeout.count());
  int n = ::WSAPoll(m.fds.data(), static_cast<ULONG>(m.fds.size()), ms);
  if (n == SOCKET_ERROR) return last_error();
  if (n == 0) return {};
  // Several wakes may have queued up, and any datagram left behind would end the next wait at
  // once. A wake adds no event to `out`.
  if (m.fds[0].revents != 0) {
    char drain[64];
    while (::recv(m.wake_socket, drain, sizeof drain, 0) > 0) {
    }
  }
  for (std::size_t k = 1; k < m.fds.size(); ++k) {
    SHORT r = m.fds[k].revents;
    if (r == 0) continue;
    const Entry& e = m.entries[m.fd_entry[k]];
    PollEvent pe;
    pe.token = e.token;
    // Winsock reports an orderly close as POLLHUP; recv then returns what is left and 0, so it
    // counts as readable (or writable, where the send then fails), not as breakage.
    bool hup = (r & POLLHUP) != 0;
    pe.readable = (r & POLLRDNORM) != 0 || (hup && (e.interest & want_read));
    // With POLLHUP alone, interest in reading gives readable only, while interest in writing alone
    // gives writable.
    pe.writable = (r & POLLWRNORM) != 0 || (hup && !(e.interest & want_read));
    pe.broken = (r & (POLLERR | POLLNVAL)) != 0;
    out.push_back(pe);
  }
  return {};
}

// Touches only the wake socket, which stays the same after create(), so other threads may call it
// while the loop waits. A datagram sent before wait() begins stays queued and still ends it.
void Poller::wake() {
  char one = 1;
  ::send(impl_->wake_socket, &one, 1, 0);
}

// Windows has no port shared between listeners that another process could not also take.
bool can_share_port() { return false; }

Result<Socket> listen_tcp(const SocketAddrV4& at, int backlog, bool share_port) {
  if (share_port) return fail(ErrorKind::invalid_data);
  sys::ensure_sockets();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  // The error is read before closesocket(), which could overwrite it.
  auto bail = [s]() {
    auto e = last_error();
    ::closesocket(s);
    return e;
  };
  // SO_REUSEADDR on Windows would let another process take the port over; exclusive use instead.
  BOOL on = TRUE;
  // Must be set before bind() to have effect.
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return bail();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(at.port);
  // The address bytes are already in network order, so unlike the port they are copied unswapped.
  std::memcpy(&sa.sin_addr, at.ip.data(), 4);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return bail();
  if (::listen(s, backlog) != 0) return bail();
  if (!make_nonblocking(s)) return bail();
  return static_cast<Socket>(s);
}

Result<Accepted> accept_connection(Socket listener) {
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET c = ::accept(h(listener), reinterpret_cast<sockaddr*>(&sa), &len);
  if (c == INVALID_SOCKET) return last_error();
  // The relay reads the hello straight after accepting, before any poll, so a blocking socket
  // could stall its loop.
  if (auto r = make_nonblocking(c); !r) {
    ::closesocket(c);
    return fail(r.error());
  }
  // Small forwarded writes should not wait for earlier ones to be acknowledged. The result is
  // ignored because the connection works without the option.
  BOOL on = TRUE;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  Accepted a;
  a.socket = static_cast<Socket>(c);
  std::memcpy(a.peer_ip.data(), &sa.sin_addr, 4);
  return a;
}

bool is_resource_exhaustion(const Error& e) {
  return e.kind == ErrorKind::system && (e.code == WSAEMFILE || e.code == WSAENOBUFS);
}

// A result of 0 means the peer closed its side, so callers must not pass an empty buffer, which
// would look the same.
Result<std::size_t> receive(Socket s, std::span<std::uint8_t> buf) {
  int n = ::recv(h(s), reinterpret_cast<char*>(buf.data()), clamp_len(buf.size()), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

// May take fewer bytes than offered; the caller keeps the rest and tries again.
Result<std::size_t> send_some(Socket s, std::span<const std::uint8_t> data) {
  int n = ::send(h(s), reinterpret_cast<const char*>(data.data()), clamp_len(data.size()), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

// Ends only the sending direction, so the draining state can go on reading until the client
// closes.
void shutdown_send(Socket s) { ::shutdown(h(s), SD_SEND); }
void close_socket(Socket s) { ::closesocket(h(s)); }

Result<SocketAddrV4> socket_local_addr(Socket s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(h(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
  SocketAddrV4 a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

}  // namespace kv::relay

namespace kv::relay {

std::unique_ptr<Conduit> make_conduit(std::size_t capacity, PipeGrowth*) {
  return make_memory_conduit(capacity);
}
// SIZE_MAX sets no bound here, as this build makes no pipes.
std::size_t pipe_allowance() { return SIZE_MAX; }

void prepare_loop_thread() {}

}  // namespace kv::relay
