#include "web/web_server.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>

#include "web/pages.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Reads of one request, bounded by its 4-second deadline and 2 seconds each.
class DeadlineReader {
 public:
  explicit DeadlineReader(TcpStream& s) : s_(s), deadline_(steady::now() + http_request_deadline) {}

  // Up to buf.size() bytes; 0 at end of input. A single wait is at most 2 seconds; a wait that
  // ends without bytes is repeated while the deadline allows, so the whole request has 4 seconds.
  Result<std::size_t> read(std::span<std::uint8_t> buf) {
    for (;;) {
      auto left = std::chrono::ceil<Millis>(deadline_ - steady::now());
      if (left <= 0ms) return fail(ErrorKind::timed_out);
      if (auto r = s_.set_recv_timeout(std::min<Millis>(left, http_io_timeout)); !r) return fail(r.error());
      auto n = s_.read_some(buf);
      if (steady::now() >= deadline_) return fail(ErrorKind::timed_out);  // late bytes count as a time-out
      if (!n && n.error().kind == ErrorKind::would_block) continue;
      return n;
    }
  }

 private:
  TcpStream& s_;
  steady::time_point deadline_;
};

std::span<std::uint8_t> bytes_of(std::string& s, std::size_t from, std::size_t to) {
  return {reinterpret_cast<std::uint8_t*>(s.data()) + from, to - from};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void send(TcpStream& s, const HttpResponse& r) {
  // The head in one write, then the body in one write; a failure just ends the connection.
  if (!s.write_all(bytes_of(response_head(r)))) return;
  if (!r.body.empty()) (void)s.write_all(bytes_of(r.body));
}

HttpResponse get_route(BridgePort side, std::string_view path) {
  const char* name = nullptr;
  if (side == BridgePort::pc) {
    if (path == "/") name = "pc.html";
    if (path == "/page.js") name = "page.js";
    if (path == "/prova") name = "prova.html";
  } else if (path == "/") {
    name = "phone.html";
  }
  const web::EmbeddedFile* f = name ? web::embedded_file(name) : nullptr;
  if (!f) return refusal();
  return HttpResponse{200, f->content_type, {}, std::string(f->body)};
}

}  // namespace

void handle_connection(TcpStream stream, const ListenerInfo& listener, AppState& state, BridgeLinks& links) {
  if (!stream.set_send_timeout(http_io_timeout)) return;
  DeadlineReader reader(stream);

  // The head, through one read buffer; bytes after it are the start of the body.
  std::string buf(http_read_buffer, '\0');
  std::size_t have = 0;
  HttpHeadParser parser;
  for (;;) {
    auto n = reader.read(bytes_of(buf, have, buf.size()));
    if (!n || *n == 0) return;
    have += *n;
    const HeadState state = parser.parse(std::string_view(buf.data(), have));
    if (state == HeadState::invalid) return;
    if (state == HeadState::complete) break;
  }
  const HttpHead& head = parser.result().head;

  // The phone's listener also answers to the emulator's name for this computer.
  switch (admit_request(head, listener.port,
                        listener.side == BridgePort::phone ? emulator_host_address : std::string_view{})) {
    case Admission::refused:
      return send(stream, refusal());
    case Admission::get:
      return send(stream, get_route(listener.side, head.path));
    case Admission::post:
      break;
  }
  auto length = parse_content_length(head.header("content-length"));
  if (!length) return;

  std::string body(static_cast<std::size_t>(*length), '\0');
  std::size_t got = std::min(body.size(), have - head.size);
  std::copy_n(buf.data() + head.size, got, body.data());
  while (got < body.size()) {
    auto n = reader.read(bytes_of(body, got, body.size()));
    if (!n || *n == 0) return;
    got += *n;
  }

  HttpResponse r;
  {
    std::scoped_lock lock(state.mu);
    r = route(state, links, state.clock.now(), listener.side, head.path, head.header("x-key"),
              std::move(body));
  }
  send(stream, r);
}

Result<std::unique_ptr<WebServer>> WebServer::bind(AppState& state, BridgeLinks& links, WebPorts ports) {
  std::unique_ptr<WebServer> w(new WebServer(state, links));
  auto open = [](std::uint16_t port, TcpListener& l, ListenerInfo& info) -> Status {
    auto b = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, port});
    if (!b) return fail(b.error());
    // Non-blocking, so that of four workers woken by one connection the three others go back to waiting.
    if (auto r = b->set_nonblocking(true); !r) return r;
    auto a = b->local_addr();
    if (!a) return fail(a.error());
    info.port = a->port;
    l = std::move(*b);
    return {};
  };
  w->pc_.side = BridgePort::pc;
  w->phone_.side = BridgePort::phone;
  if (auto r = open(ports.pc, w->pc_listener_, w->pc_); !r) return fail(r.error());
  if (auto r = open(ports.phone, w->phone_listener_, w->phone_); !r) return fail(r.error());
  return w;
}

void WebServer::start() {
  try {
    for (int i = 0; i < web_workers_per_port; ++i) {
      threads_.emplace_back([this] { worker(pc_listener_, pc_); });
      threads_.emplace_back([this] { worker(phone_listener_, phone_); });
    }
    threads_.emplace_back([this] { tick_loop(); });
  } catch (const std::system_error&) {
    fatal("web bridge: a thread could not start");
  }
}

WebServer::~WebServer() {
  {
    std::scoped_lock lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WebServer::worker(TcpListener& listener, ListenerInfo info) {
  while (!stop_) {
    auto c = listener.accept_within(bridge_tick_period);
    if (c) {
      handle_connection(std::move(*c), info, state_, links_);
    } else if (c.error().kind != ErrorKind::timed_out && c.error().kind != ErrorKind::would_block) {
      std::this_thread::sleep_for(10ms);  // e.g. out of descriptors: skip it without spinning
    }
  }
}

void WebServer::tick_loop() {
  std::unique_lock lock(stop_mu_);
  while (!stop_cv_.wait_for(lock, bridge_tick_period, [this] { return stop_.load(); })) {
    std::scoped_lock app(state_.mu);
    tick(state_, state_.clock.now());
  }
}

}  // namespace kv
