// The bridge's HTTP server over real loopback sockets, on ephemeral ports: the checks that close
// without an answer, the refusals, the response head, the 4-second deadline and the two ports'
// separate workers.
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "web/pages.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Answers no to both questions, so the tests start with no session attempt under way and no
// control input is ever passed on. The server holds it by its BridgeLinks base, which is why an
// object of the fixture has to outlive the server.
class NoLinks final : public BridgeLinks {
 public:
  bool session_attempt_active() override { return false; }
  bool inject_on_single_monitor(std::string_view) override { return false; }
};

// A view, not a copy: the text must live until the call that takes the span returns. A temporary
// such as the result of post() does, since it lasts to the end of the full expression.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Reply {
  std::string bytes;    // everything the server sent
  bool closed = false;  // the server closed the connection (rather than our wait running out)
  Duration after{};     // from the end of our request to the close
};

// Each test gets its own state and a running server. Requests go out through exchange(), one
// connection each, or through connect() and read_all() when a test needs to hold a connection or
// control its timing.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick free ports, so tests can run side by side. The real numbers
    // exist only after bind, and port_of() asks the server for them.
    auto s = WebServer::bind(state, links, WebPorts{0, 0});
    ASSERT_TRUE(s) << s.error().describe();
    server = std::move(*s);
    server->start();
  }

  std::uint16_t port_of(BridgePort p) const {
    return p == BridgePort::pc ? server->pc_port() : server->phone_port();
  }
  std::string host(BridgePort p) const { return "127.0.0.1:" + std::to_string(port_of(p)); }

  TcpStream connect(BridgePort p) {
    auto c = TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, port_of(p)}, 2000ms);
    // ADD_FAILURE rather than ASSERT, which can't be used in a function that returns a value. The
    // caller gets an empty stream and the test goes on, already marked as failed.
    if (!c) ADD_FAILURE() << c.error().describe();
    return c ? std::move(*c) : TcpStream{};
  }

  // Reads until the server closes or `wait` passes.
  static Reply read_all(TcpStream& c, Duration wait = 8s) {
    // The timeout applies to each read, not to the whole reply, so a server that kept sending
    // would stretch the total past `wait`. When it runs out, closed stays false and the bytes read
    // so far are kept.
    Reply r;
    // Counted from this call, which in exchange() comes right after the write. A test that sleeps
    // or reads another stream first has to keep its own start time.
    auto start = steady::now();
    (void)c.set_recv_timeout(std::chrono::duration_cast<Millis>(wait));
    std::uint8_t buf[65536];
    for (;;) {
      auto n = c.read_some(buf);
      if (!n) {
        // A close with our unread bytes still queued at the server arrives as a reset.
        r.closed = n.error().kind == ErrorKind::connection_reset;
        break;
      }
      // Zero bytes is the orderly end of the stream.
      if (*n == 0) {
        r.closed = true;
        break;
      }
      r.bytes.append(reinterpret_cast<const char*>(buf), *n);
    }
    r.after = steady::now() - start;
    return r;
  }

  Reply exchange(BridgePort p, std::string_view request) {
    TcpStream c = connect(p);
    if (!c.write_all(bytes_of(request))) ADD_FAILURE() << "write";
    return read_all(c);
  }

  // Host and Origin carry the same address and port, as from a page this port served. `extra` goes
  // in just before Content-Length, so each header line in it must end with its own CRLF.
  std::string post(BridgePort p, std::string_view path, std::string_view body, std::string_view extra = "") {
    std::string h = host(p);
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + h + "\r\nOrigin: http://" + h +
           "\r\nX-KV: 1\r\n" + std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  }

  static int status_of(const Reply& r) {
    // "HTTP/1.1 " is 9 characters long, so the three digits sit at 9 to 11 and 12 bytes are
    // needed. A connection closed without an answer gives 0, which equals no status a test
    // expects.
    if (r.bytes.size() < 12 || !r.bytes.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(r.bytes.substr(9, 3));
  }
  static std::string body_of(const Reply& r) {
    auto at = r.bytes.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : r.bytes.substr(at + 4);
  }

  // The order matters: members are destroyed in reverse, so the server goes first, while the state
  // and links it refers to still exist.
  NoLinks links;
  AppState state{system_clock()};
  std::unique_ptr<WebServer> server;
};

// A Host passes only as the exact address and port of the port that was connected to; the other
// port's number, a missing port number or "localhost" gets a 403. Paths are matched whole, so a
// query string makes "/prova" unknown.
TEST_F(WebServerTest, HostsAndGetRoutes) {
  using enum BridgePort;
  std::string pc_port = std::to_string(server->pc_port()), phone_port = std::to_string(server->phone_port());
  struct Case {
    BridgePort port;
    std::string path, host;
    int status;
    std::string_view type, page;
  } cases[] = {
      {pc, "/", "127.0.0.1:" + pc_port, 200, "text/html; charset=utf-8", "pc.html"},
      {pc, "/page.js", "127.0.0.1:" + pc_port, 200, "text/javascript", "page.js"},
      {pc, "/prova", "127.0.0.1:" + pc_port, 200, "text/html; charset=utf-8", "prova.html"},
      {phone, "/", "127.0.0.1:" + phone_port, 200, "text/html; charset=utf-8", "phone.html"},
      {phone, "/", "10.0.2.2:" + phone_port, 200, "text/html; charset=utf-8", "phone.html"},
      {pc, "/", "10.0.2.2:" + pc_port, 403, "text/plain",
       ""},  // the emulator's name only on the phone's port
      {pc, "/", "localhost:" + pc_port, 403, "text/plain", ""},
      {pc, "/", "127.0.0.1:" + phone_port, 403, "text/plain", ""},
      {pc, "/", "127.0.0.1", 403, "text/plain", ""},
      {pc, "/", "", 403, "text/plain", ""},
      {phone, "/page.js", "127.0.0.1:" + phone_port, 403, "text/plain", ""},
      {phone, "/prova", "127.0.0.1:" + phone_port, 403, "text/plain", ""},
      {pc, "/index.html", "127.0.0.1:" + pc_port, 403, "text/plain", ""},
      {pc, "/prova?x=1", "127.0.0.1:" + pc_port, 403, "text/plain", ""},
  };
  for (const auto& c : cases) {
    // An empty host in the table leaves out the whole Host line, rather than sending one with no
    // value.
    std::string req =
        "GET " + c.path + " HTTP/1.1\r\n" + (c.host.empty() ? "" : "Host: " + c.host + "\r\n") + "\r\n";
    Reply r = exchange(c.port, req);
    SCOPED_TRACE(req);
    EXPECT_EQ(status_of(r), c.status);
    EXPECT_NE(r.bytes.find("Content-Type: " + std::string(c.type) + "\r\n"), std::string::npos);
    EXPECT_TRUE(r.closed);
    if (c.status == 403) {
      EXPECT_EQ(body_of(r), "Rifiutato");
    } else {
      const web::EmbeddedFile* f = web::embedded_file(c.page);
      ASSERT_TRUE(f);
      EXPECT_EQ(body_of(r), f->body);  // byte for byte
    }
  }
  // "HOST:" in capitals counts as host.
  Reply caps = exchange(pc, "GET / HTTP/1.1\r\nHOST: 127.0.0.1:" + pc_port + "\r\n\r\n");
  EXPECT_EQ(status_of(caps), 200);
}

// These requests parse correctly and still get a 403 with a body, unlike the violations in the
// next test. Each one departs from an accepted request: the method, in exact case, a
// Transfer-Encoding of any value, the X-KV or Origin header, or the path.
TEST_F(WebServerTest, RefusalsOfUnderstoodRequests) {
  using enum BridgePort;
  std::string h = host(pc);
  // Same address, different port: this origin differs from the right one by its port number alone.
  std::string phone_origin = "http://" + host(phone);
  for (std::string req : {
           "PUT / HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
           "HEAD / HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
           "get / HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: " + h + "\r\nTransfer-Encoding: identity\r\n\r\n",
           post(pc, "/status", "", "Transfer-Encoding: chunked\r\n"),
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\nOrigin: http://" + h +
               "\r\nContent-Length: 0\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\nOrigin: http://" + h +
               "\r\nX-KV: 2\r\nContent-Length: 0\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\nOrigin: " + phone_origin +
               "\r\nX-KV: 1\r\nContent-Length: 0\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\nX-KV: 1\r\nContent-Length: 0\r\n\r\n",
           post(pc, "/nothing", ""),
       }) {
    SCOPED_TRACE(req);
    Reply r = exchange(pc, req);
    EXPECT_EQ(status_of(r), 403);
    EXPECT_EQ(body_of(r), "Rifiutato");
  }
}

TEST_F(WebServerTest, ViolationsCloseWithoutAnAnswer) {
  using enum BridgePort;
  std::string h = host(pc);
  std::string pad(8192, 'a');
  std::string at_limit = "GET / HTTP/1.1\r\nHost: " + h + "\r\nX-Pad: ";
  // Fills the head to exactly 8192 bytes: what is already there, the padding, and 4 bytes for the
  // closing CRLF CRLF.
  at_limit += std::string(8192 - at_limit.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), 8192u);
  // Takes off the last 4 bytes and puts them back after one more 'a': 8193 bytes, one over the
  // limit.
  std::string over = at_limit.substr(0, at_limit.size() - 4) + "a\r\n\r\n";
  // Ends in CRLF, so adding only "\r\n" to it finishes a POST head without a Content-Length. The
  // request announcing 750001 bytes sends none of them, so it is closed on the number alone.
  std::string origin = "Origin: http://" + h + "\r\nX-KV: 1\r\n";
  for (std::string req : {
           "GET / HTTP/1.1\nHost: " + h + "\n\n",
           "GET / HTTP/1.1\r\nHost: " + h + "\n\r\n",
           over,
           "GET / HTTP/1.1\r\nHost: " + h + "\r\nHost: " + h + "\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: " + h + "\r\nHOST: " + h + "\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: " + h + "\r\nNo colon here\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\n" + origin + "\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\n" + origin + "Content-Length: 750001\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\n" + origin + "Content-Length: -1\r\n\r\n",
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\n" + origin +
               "Content-Length: 1 \r\n\r\n1",  // trimmed: 1
           "POST /status HTTP/1.1\r\nHost: " + h + "\r\n" + origin + "Content-Length: 0x1\r\n\r\n1",
       }) {
    SCOPED_TRACE(req.substr(0, 120));
    Reply r = exchange(pc, req);
    if (req.find("Content-Length: 1 ") != std::string::npos) {
      EXPECT_EQ(status_of(r), 200);  // surrounding blanks are trimmed from every value
      continue;
    }
    EXPECT_TRUE(r.bytes.empty()) << r.bytes.substr(0, 40);
    EXPECT_TRUE(r.closed);
    EXPECT_LT(r.after, 3s);  // at once, not at the deadline
  }
  // The limit is inclusive: 8192 bytes are still served.
  EXPECT_EQ(status_of(exchange(pc, at_limit)), 200);
}

TEST_F(WebServerTest, TheResponseHeadByteForByte) {
  using enum BridgePort;
  Reply r = exchange(pc, post(pc, "/status", "ignored", "X-Key: nothing\r\n"));
  // Compared whole, so the order and spelling of the headers count too. The 20 in Content-Length
  // is the length of the last line, "- false 0 0 none 0 0".
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 200 KV\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 20\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'self' 'unsafe-inline'; "
            "style-src 'unsafe-inline'; img-src blob:; media-src blob:; connect-src 'self'; "
            "frame-ancestors 'none'; base-uri 'none'\r\n"
            "Connection: close\r\n"
            "\r\n"
            "- false 0 0 none 0 0");
  EXPECT_TRUE(r.closed);
}

// The steps depend on each other: the phone trades the code for its key, the PC's claim is
// approved, the surface is started, and only then is a frame posted and fetched.
TEST_F(WebServerTest, APairedPhoneGetsALargeFrameByteForByte) {
  using enum BridgePort;
  std::string code, claim_code;
  {
    // The block drops the lock before the next exchange, which waits for a worker thread that
    // shares this state.
    std::scoped_lock lock(state.mu);
    code = state.bridge.android_code;
  }
  Reply paired = exchange(phone, post(phone, "/pair", code));
  ASSERT_EQ(status_of(paired), 200);
  std::string phone_key = body_of(paired);
  std::string claim = "X-Key: 0123456789abcdef0123456789abcdef\r\n";
  Reply claimed = exchange(pc, post(pc, "/claim", "monitor view", claim));
  ASSERT_EQ(status_of(claimed), 200);
  {
    // Approves the claim directly on the state, under its lock, using the text the server returned
    // for it.
    std::scoped_lock lock(state.mu);
    ASSERT_TRUE(approve_claim(state, state.clock.now(), body_of(claimed)));
  }
  ASSERT_EQ(body_of(exchange(pc, post(pc, "/start", "monitor", claim))), "ok");

  std::string jpeg = "\xFF\xD8";
  // Stops at 299998 bytes, and the two-byte end marker makes 300000. The i / 251 term keeps the
  // pattern from repeating every 256 bytes, so a lost or doubled block would show.
  for (int i = 0; jpeg.size() < 300000 - 2; ++i) jpeg += static_cast<char>(i * 7 + i / 251);
  jpeg += "\xFF\xD9";
  ASSERT_EQ(body_of(exchange(pc, post(pc, "/frame", jpeg, claim))), "ok");
  Reply next = exchange(phone, post(phone, "/next", "0", "X-Key: " + phone_key + "\r\n"));
  ASSERT_EQ(status_of(next), 200);
  // The match runs from one CRLF to the blank line, so these are the last headers, in this order.
  EXPECT_NE(
      next.bytes.find("\r\nX-Frame: 1\r\nX-Surface: monitor\r\nX-Manual: false\r\nConnection: close\r\n\r\n"),
      std::string::npos);
  EXPECT_EQ(body_of(next), jpeg);
}

TEST_F(WebServerTest, SlowClientsAreCutAtFourSeconds) {
  using enum BridgePort;
  std::string h = host(pc);
  TcpStream silent = connect(pc);
  TcpStream short_body = connect(pc);
  std::string announced_10 = post(pc, "/status", "1234567890");
  // Announces 10 body bytes and sends 5, so the server is left waiting for the rest.
  ASSERT_TRUE(short_body.write_all(bytes_of(announced_10.substr(0, announced_10.size() - 5))));
  // A byte every second: no read waits 2 s, but the request as a whole runs past 4 s.
  TcpStream trickle = connect(pc);
  // Declared after `trickle`, which it uses by reference: the thread is joined before the stream
  // is destroyed. It stops early once a write fails.
  std::jthread feeder([&, req = "GET / HTTP/1.1\r\nHost: " + h + "\r\n\r\n"] {
    for (std::size_t i = 0; i < 6 && i < req.size(); ++i) {
      if (!trickle.write_all(bytes_of(std::string_view(req).substr(i, 1)))) return;
      std::this_thread::sleep_for(1s);
    }
  });
  // Taken after the connections are open, so the server's clocks started a little earlier; hence
  // 3800 ms below rather than 4 s. Both streams are measured from here, and the second has run its
  // time while the first was being read.
  auto start = steady::now();
  for (TcpStream* c : {&silent, &short_body}) {
    Reply r = read_all(*c);
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_GE(steady::now() - start, 3800ms);  // not at the 2-second wait of one read
    EXPECT_LT(steady::now() - start, 6s);
  }
  Reply r = read_all(trickle);
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(r.bytes.empty());
  // The sixth byte is due at about 5 s, so a close before that shows that arriving bytes don't
  // extend the deadline.
  EXPECT_LT(steady::now() - start, 5s);
}

TEST_F(WebServerTest, SilentPhonesDoNotBlockTheOtherPort) {
  using enum BridgePort;
  // Four silent clients hold every worker of the phone's port for 4 s.
  std::vector<TcpStream> held;
  for (int i = 0; i < web_workers_per_port; ++i) held.push_back(connect(phone));
  // connect() can return before a worker has picked up the connection; the pause lets all the
  // workers become occupied.
  std::this_thread::sleep_for(200ms);
  auto start = steady::now();
  Reply r = exchange(pc, post(pc, "/status", ""));
  EXPECT_EQ(status_of(r), 200);
  EXPECT_LT(steady::now() - start, 2s);
  // A fifth phone request waits for a free worker: no answer while the four are held.
  TcpStream fifth = connect(phone);
  ASSERT_TRUE(fifth.write_all(bytes_of(post(phone, "/next", "0"))));
  // Here the 1 s wait is meant to run out: not closed and no bytes means still queued. The same
  // stream is then read again with the longer wait.
  Reply early = read_all(fifth, 1s);
  EXPECT_FALSE(early.closed);
  EXPECT_TRUE(early.bytes.empty());
  Reply later = read_all(fifth);
  EXPECT_EQ(status_of(later), 403);  // no phone paired: refused, once a worker is free
}

}  // namespace
}  // namespace kv
