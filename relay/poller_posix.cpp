#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/net_sys.h"
#include "poller.h"
#include "relay.h"

namespace kv::relay {

namespace {

// Reserved for the wake-up descriptor; relay tokens never reach it.
constexpr std::uint64_t wake_token = ~std::uint64_t{0};
constexpr int max_events = 512;

unexpected<Error> last_error() { return sys::last_socket_error(); }

int fd(Socket s) { return static_cast<int>(s); }

std::uint32_t to_epoll(unsigned interest) {
  std::uint32_t ev = 0;
  if (interest & want_read) ev |= EPOLLIN;
  if (interest & want_write) ev |= EPOLLOUT;
  return ev;
}

}  // namespace

struct Poller::Impl {
  int epoll_fd = -1;
  int wake_fd = -1;
  epoll_event events[max_events];

  ~Impl() {
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

Poller::Poller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Poller::~Poller() = default;

Result<std::unique_ptr<Poller>> Poller::create() {
  auto impl = std::make_unique<Impl>();
  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epoll_fd < 0) return last_error();
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return last_error();
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = wake_token;
  if (::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->wake_fd, &ev) < 0) return last_error();
  return std::unique_ptr<Poller>(new Poller(std::move(impl)));
}

Status Poller::add(Socket s, std::uint64_t token, unsigned interest) {
  epoll_event ev{};
  ev.events = to_epoll(interest);
  ev.data.u64 = token;
  if (::epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, fd(s), &ev) < 0) return last_error();
  return {};
}

Status Poller::modify(Socket s, std::uint64_t token, unsigned interest) {
  epoll_event ev{};
  ev.events = to_epoll(interest);
  ev.data.u64 = token;
  if (::epoll_ctl(impl_->epoll_fd, EPOLL_CTL_MOD, fd(s), &ev) < 0) return last_error();
  return {};
}

void Poller::remove(Socket s) {
  epoll_event ev{};
  ::epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd(s), &ev);
}

void Poller::forget(Socket) {}

Status Poller::wait(Millis timeout, std::vector<PollEvent>& out) {
  out.clear();
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  int n = ::epoll_wait(impl_->epoll_fd, impl_->events, max_events, ms);
  if (n < 0) {
    if (errno == EINTR) return {};
    return last_error();
  }
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = impl_->events[i];
    if (e.data.u64 == wake_token) {
      std::uint64_t v;
      while (::read(impl_->wake_fd, &v, sizeof v) > 0) {
      }
      continue;
    }
    PollEvent pe;
    pe.token = e.data.u64;
    pe.readable = (e.events & EPOLLIN) != 0;
    pe.writable = (e.events & EPOLLOUT) != 0;
    pe.broken = (e.events & (EPOLLERR | EPOLLHUP)) != 0;
    out.push_back(pe);
  }
  return {};
}

void Poller::wake() {
  // write(2) on an eventfd is async-signal-safe; a full counter still leaves it readable.
  std::uint64_t one = 1;
  ssize_t r = ::write(impl_->wake_fd, &one, sizeof one);
  (void)r;
}

bool can_share_port() { return true; }

Result<Socket> listen_tcp(const SocketAddrV4& at, int backlog, bool share_port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return last_error();
  auto bail = [s]() {
    auto e = last_error();
    ::close(s);
    return e;
  };
  // Only rebinding over TIME_WAIT after a restart; SO_REUSEADDR never lets two live listeners share
  // a port (SO_REUSEPORT below does, on request).
  int one = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return bail();
  // Linux lets only sockets of the same user join a shared port.
  if (share_port && ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) < 0) return bail();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(at.port);
  std::memcpy(&sa.sin_addr, at.ip.data(), 4);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return bail();
  if (::listen(s, backlog) < 0) return bail();
  return Socket{s};
}

Result<Accepted> accept_connection(Socket listener) {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int c = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Accepted a;
    a.socket = c;
    std::memcpy(a.peer_ip.data(), &sa.sin_addr, 4);
    return a;
  }
}

bool is_resource_exhaustion(const Error& e) {
  return e.kind == ErrorKind::system &&
         (e.code == EMFILE || e.code == ENFILE || e.code == ENOBUFS || e.code == ENOMEM);
}

Result<std::size_t> receive(Socket s, std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::recv(fd(s), buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

Result<std::size_t> send_some(Socket s, std::span<const std::uint8_t> data) {
  for (;;) {
    ssize_t n = ::send(fd(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

void shutdown_send(Socket s) { ::shutdown(fd(s), SHUT_WR); }
void close_socket(Socket s) { ::close(fd(s)); }

Result<SocketAddrV4> socket_local_addr(Socket s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) < 0) return last_error();
  SocketAddrV4 a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

void prepare_loop_thread() {
  // splice(2) into a socket whose peer is gone raises SIGPIPE and has no MSG_NOSIGNAL; blocked on
  // the loop's thread, the signal stays pending there and the call just fails with EPIPE.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// Socket -> pipe -> socket with splice(2): the kernel hands pages along instead of copying the
// payload into the relay and out again.
class PipeConduit final : public Conduit {
 public:
  PipeConduit(int r, int w, std::size_t cap, PipeGrowth* growth)
      : r_(r), w_(w), cap_(cap), first_cap_(cap), growth_(growth) {}
  ~PipeConduit() override {
    ::close(r_);
    ::close(w_);
    if (growth_ && cap_ > first_cap_) growth_->grown.fetch_sub(cap_ - first_cap_, std::memory_order_relaxed);
  }

  Result<std::size_t> fill(Socket from) override {
    if (full()) return fail(ErrorKind::would_block);
    for (;;) {
      ssize_t n = ::splice(fd(from), nullptr, w_, nullptr, cap_ - size_, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
      if (n >= 0) {
        size_ += static_cast<std::size_t>(n);
        if (size_ >= cap_) grow(from);
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN && size_ > 0) {
        // Either the socket has nothing, or small pieces took all of the pipe's slots before its
        // byte capacity was reached: then the pipe counts as full until it is drained.
        int waiting = 0;
        if (::ioctl(fd(from), FIONREAD, &waiting) == 0 && waiting > 0) stuck_ = true;
      }
      return last_error();
    }
  }

  Result<std::size_t> drain(Socket to) override {
    for (;;) {
      ssize_t n = ::splice(r_, nullptr, fd(to), nullptr, size_, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
      if (n >= 0) {
        size_ -= static_cast<std::size_t>(n);
        if (n > 0) stuck_ = false;
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return last_error();
    }
  }

  std::size_t size() const override { return size_; }
  std::size_t capacity() const override { return cap_; }
  bool full() const override { return stuck_ || size_ >= cap_; }
  bool is_pipe() const override { return true; }

 private:
  // The pipe is full and the socket still holds as much again: a sender this fast costs two
  // splices per pipe's worth, so a bigger pipe saves calls. Only such a sender's pipe grows, so an
  // idle or interactive pair keeps the small one (the kernel counts a pipe's size against the
  // user whether bytes are in it or not).
  void grow(Socket from) {
    if (!growth_ || refused_ || cap_ >= growth_->max_capacity) return;
    int waiting = 0;
    if (::ioctl(fd(from), FIONREAD, &waiting) != 0 || static_cast<std::size_t>(waiting) < cap_) return;
    const std::size_t want = std::min(2 * cap_, growth_->max_capacity);
    const std::size_t more = want - cap_;
    const std::size_t base = growth_->held ? growth_->held->load(std::memory_order_relaxed) * first_cap_ : 0;
    const std::size_t before = growth_->grown.fetch_add(more, std::memory_order_relaxed);
    int got = -1;
    if (base + before + more <= growth_->allowance) got = ::fcntl(w_, F_SETPIPE_SZ, static_cast<int>(want));
    if (got < 0 || static_cast<std::size_t>(got) <= cap_) {
      growth_->grown.fetch_sub(more, std::memory_order_relaxed);
      if (got < 0) refused_ = true;  // the kernel's limit: do not ask again for this pipe
      return;
    }
    const std::size_t now = static_cast<std::size_t>(got);
    if (now != want) {
      // The kernel rounds to a power of two pages; account for what it gave.
      if (now > want)
        growth_->grown.fetch_add(now - want, std::memory_order_relaxed);
      else
        growth_->grown.fetch_sub(want - now, std::memory_order_relaxed);
    }
    cap_ = now;
  }

  int r_;
  int w_;
  std::size_t cap_;
  std::size_t first_cap_;
  PipeGrowth* growth_;
  std::size_t size_ = 0;
  bool stuck_ = false;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<Conduit> make_conduit(std::size_t capacity, PipeGrowth* growth) {
  int p[2];
  // Out of descriptors (a pipe costs two): the memory buffer does the same job with copies.
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) < 0) return make_memory_conduit(capacity);
  int got = ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(capacity));
  if (got < 0) got = ::fcntl(p[1], F_GETPIPE_SZ);
  if (got <= 0) {
    ::close(p[0]);
    ::close(p[1]);
    return make_memory_conduit(capacity);
  }
  return std::make_unique<PipeConduit>(p[0], p[1], static_cast<std::size_t>(got), growth);
}

std::size_t pipe_allowance() {
  // fs.pipe-user-pages-soft, in pages; 0 means no limit. The kernel does not hold root to it (nor
  // a process with CAP_SYS_RESOURCE, which the relay is not meant to have).
  if (::geteuid() == 0) return SIZE_MAX;
  int f = ::open("/proc/sys/fs/pipe-user-pages-soft", O_RDONLY | O_CLOEXEC);
  if (f < 0) return SIZE_MAX;
  char buf[32] = {};
  ssize_t n = ::read(f, buf, sizeof buf - 1);
  ::close(f);
  if (n <= 0) return SIZE_MAX;
  const unsigned long long pages = std::strtoull(buf, nullptr, 10);
  if (pages == 0) return SIZE_MAX;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace kv::relay
