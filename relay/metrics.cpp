/*
 * Serves the relay's counters as Prometheus text from one background thread. start() binds the
 * listener and starts the thread, which loops in serve(): wait briefly for a client, answer it to
 * the end, look at the stop flag again. No counter is stored here; answer() calls the function
 * given to start() for each scrape of /metrics, on the serving thread, so it must be callable
 * there and what it reads must outlive the server.
 */
#include "metrics.h"

#include <chrono>
#include <string_view>

namespace kv::relay {

namespace {

using namespace std::chrono_literals;

// Tested before each read, so a request can pass it: 4095 bytes held plus a full read of 1024
// makes 5119.
constexpr std::size_t max_request = 4096;
constexpr Millis io_timeout{2000};  // a client that dawdles is dropped, so the next one is served
// Destruction waits on this too: an idle thread sees the flag within about 200 ms, a busy one only
// after its current client.
constexpr Millis stop_check{200};   // how often the serving thread looks at the stop flag

// The help text goes out unescaped, so it must hold no line break or backslash.
void metric(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::uint64_t v) {
  out += "# HELP kestrovaline_relay_";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE kestrovaline_relay_";
  out += name;
  out += ' ';
  out += type;
  out += "\nkestrovaline_relay_";
  out += name;
  out += ' ';
  out += std::to_string(v);
  out += '\n';
}

}  // namespace

std::string format_metrics(const Counters& c) {
  std::string out;
  metric(out, "connections_accepted_total", "counter", "Connections accepted.", c.accepted);
  metric(out, "connections_open", "gauge", "Connections open now.", c.open);
  metric(out, "rooms_registered_total", "counter", "Hosts registered in a room.", c.rooms_registered);
  metric(out, "rooms_waiting", "gauge", "Hosts waiting for their joiner now.", c.rooms_waiting);
  metric(out, "pairs_made_total", "counter", "Hosts paired with their joiner.", c.pairs_made);
  metric(out, "pairs_open", "gauge", "Pairs forwarding now.", c.pairs_open);
  metric(out, "bytes_forwarded_total", "counter", "Payload bytes forwarded, both directions.",
         c.bytes_forwarded);
  metric(out, "accept_failures_total", "counter", "Accept calls that failed.", c.accept_failures);
  metric(out, "handoffs_total", "counter", "Connections moved to the event loop that owns their room.",
         c.handoffs);
  metric(out, "pipes_in_use", "gauge", "Splice pipes holding bytes in flight now.", c.pipes_in_use);
  metric(out, "pipes_open", "gauge", "Splice pipes held now, empty ones kept for reuse included.", c.pipes_open);
  // Written by hand because metric() would repeat the HELP and TYPE lines for every label. Reasons
  // with a zero count are listed too, so each series exists from the first scrape.
  out +=
      "# HELP kestrovaline_relay_closes_total Connections closed, by reason.\n"
      "# TYPE kestrovaline_relay_closes_total counter\n";
  for (std::size_t i = 0; i < close_reason_count; ++i) {
    out += "kestrovaline_relay_closes_total{reason=\"";
    out += close_reason_name(static_cast<CloseReason>(i));
    out += "\"} ";
    out += std::to_string(c.closes[i]);
    out += '\n';
  }
  return out;
}

Result<std::unique_ptr<MetricsServer>> MetricsServer::start(const SocketAddrV4& at,
                                                            std::function<Counters()> read) {
  auto l = TcpListener::bind(at, 16);
  if (!l) return fail(l.error());
  // With port 0 the system picks the port, so the real address is read back.
  auto bound = l->local_addr();
  if (!bound) return fail(bound.error());
  std::unique_ptr<MetricsServer> m(new MetricsServer());
  m->listener_ = std::move(*l);
  m->bound_ = *bound;
  m->read_ = std::move(read);
  // Last, because the thread uses the fields set above without a lock. The raw pointer stays valid
  // when the unique_ptr moves to the caller.
  m->thread_ = std::thread([p = m.get()] { p->serve(); });
  return m;
}

MetricsServer::~MetricsServer() {
  stop_.store(true);
  // Joined before the members go, since serve() still uses them.
  if (thread_.joinable()) thread_.join();
}

void MetricsServer::serve() {
  while (!stop_.load()) {
    auto s = listener_.accept_within(stop_check);
    if (!s) continue;  // nobody came, or a failed accept: look at the flag and go on
    answer(*s);
  }
}

void MetricsServer::answer(TcpStream& s) {
  (void)s.set_recv_timeout(io_timeout);
  (void)s.set_send_timeout(io_timeout);
  // The request line and headers, up to the blank line; the body of a GET is empty.
  std::string req;
  std::uint8_t buf[1024];
  // The whole text is searched again each time, as the blank line may be split between two reads.
  while (req.find("\r\n\r\n") == std::string::npos) {
    if (req.size() >= max_request) return;
    auto n = s.read_some(buf);
    if (!n || *n == 0) return;
    req.append(reinterpret_cast<const char*>(buf), *n);
  }
  std::string_view line(req.data(), req.find("\r\n"));
  std::string status = "200 OK";
  std::string body;
  bool head = line.starts_with("HEAD ");
  if (!line.starts_with("GET ") && !head) {
    status = "405 Method Not Allowed";
  } else {
    std::string_view rest = line.substr(line.find(' ') + 1);
    // "GET /metrics HTTP/1.1" yields "/metrics". The match is exact, so "/metrics?x=1" gets a 404.
    std::string_view target = rest.substr(0, rest.find(' '));
    if (target == "/metrics") {
      body = format_metrics(read_());
    } else {
      status = "404 Not Found";
    }
  }
  std::string out = "HTTP/1.1 " + status +
                    "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // HEAD builds the body as well, so that its Content-Length equals that of a GET.
  if (!head) out += body;
  (void)s.write_all(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

}  // namespace kv::relay
