// The relay server in-process on an ephemeral loopback port, driven by plain TCP clients. Long time
// limits run on a manual clock; sync() lets the test know the relay has looked at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "base/clock.h"
#include "base/net.h"
#include "base/random.h"
#include "base/u128.h"
#include "metrics.h"
#include "options.h"
#include "poller.h"
#include "relay.h"

namespace {

using namespace std::chrono_literals;
using kv::TcpStream;
using kv::u128;
using kv::relay::CloseReason;
using kv::relay::Counters;
using kv::relay::Limits;

using Bytes = std::vector<std::uint8_t>;

Bytes hello(char role, u128 room) {
  Bytes b = {'K', 'V', '1', '1', static_cast<std::uint8_t>(role)};
  auto be = kv::u128_to_be(room);
  b.insert(b.end(), be.begin(), be.end());
  return b;
}

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  kv::random_bytes(b);
  return b;
}

class TestRelay {
 public:
  explicit TestRelay(Limits limits = {}, bool manual_clock = true, kv::Millis tick = 250ms,
                     std::size_t loops = 1) {
    kv::relay::Config c;
    c.loops = loops;
    c.listen = *kv::SocketAddrV4::parse("127.0.0.1:0");
    c.limits = limits;
    c.clock = manual_clock ? &clock_ : nullptr;
    c.tick = tick;
    auto s = kv::relay::RelayServer::create(c);
    if (!s) ADD_FAILURE() << "relay did not start: " << s.error().describe();
    server_ = std::move(*s);
    server_->start();
  }

  kv::relay::RelayServer& server() { return *server_; }

  TcpStream connect() {
    auto s = TcpStream::connect(server_->local_addr(), 2s);
    EXPECT_TRUE(s.has_value());
    if (!s) return TcpStream();
    (void)s->set_recv_timeout(3s);
    (void)s->set_send_timeout(3s);
    return std::move(*s);
  }

  Counters counters() {
    server_->sync();
    return server_->counters();
  }

  // Counters change as the relay gets to what a client did; wait until they say what we expect.
  Counters wait_for(const std::function<bool(const Counters&)>& pred, kv::Millis at_most = 5s) {
    auto until = std::chrono::steady_clock::now() + at_most;
    Counters c = counters();
    while (!pred(c) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      c = counters();
    }
    return c;
  }

  void advance(kv::Duration d) {
    clock_.advance(d);
    server_->sync();
  }

 private:
  kv::ManualClock clock_;
  std::unique_ptr<kv::relay::RelayServer> server_;
};

void send(TcpStream& s, const Bytes& b) { ASSERT_TRUE(s.write_all(b).has_value()); }

std::optional<std::uint8_t> read_byte(TcpStream& s) {
  std::uint8_t b;
  auto r = s.read_exact(std::span<std::uint8_t>(&b, 1));
  if (!r) return std::nullopt;
  return b;
}

// True when the relay closed the connection (orderly or by reset) within the read time-out.
bool closed_by_relay(TcpStream& s) {
  std::uint8_t buf[256];
  for (;;) {
    auto n = s.read_some(buf);
    if (!n) {
      auto k = n.error().kind;
      return k == kv::ErrorKind::connection_reset || k == kv::ErrorKind::connection_aborted;
    }
    if (*n == 0) return true;
  }
}

// Nothing arrived and the connection was not closed (call after the relay's sync()).
bool quiet_and_open(TcpStream& s) {
  auto r = s.wait_readable(100ms);
  return r.has_value() && !*r;
}

TcpStream host(TestRelay& relay, u128 room) {
  TcpStream h = relay.connect();
  EXPECT_TRUE(h.write_all(hello('H', room)).has_value());
  EXPECT_EQ(read_byte(h), std::optional<std::uint8_t>('R'));
  return h;
}

struct Pair {
  TcpStream host;
  TcpStream joiner;
};

Pair pair(TestRelay& relay, u128 room) {
  Pair p{host(relay, room), relay.connect()};
  EXPECT_TRUE(p.joiner.write_all(hello('J', room)).has_value());
  EXPECT_EQ(read_byte(p.joiner), std::optional<std::uint8_t>('P'));
  EXPECT_EQ(read_byte(p.host), std::optional<std::uint8_t>('P'));
  return p;
}

Bytes read_n(TcpStream& s, std::size_t n) {
  Bytes b(n);
  auto r = s.read_exact(b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().describe());
  return b;
}

// One byte each way, so the pair is seen to work.
void ping(Pair& p, std::uint8_t v) {
  send(p.host, {v});
  EXPECT_EQ(read_byte(p.joiner), std::optional<std::uint8_t>(v));
  send(p.joiner, {static_cast<std::uint8_t>(v + 1)});
  EXPECT_EQ(read_byte(p.host), std::optional<std::uint8_t>(v + 1));
}

// Forwarding runs through splice(2) pipes on Linux and through memory buffers elsewhere (or when
// no pipe can be had); both are exercised.
class RelayForwarding : public ::testing::TestWithParam<bool> {
 protected:
  static Limits limits() {
    Limits l;
    l.splice = GetParam();
    return l;
  }
};

TEST_P(RelayForwarding, PairsByRoomAndForwardsAMebibyteEachWayUnchanged) {
  TestRelay relay(limits());
  Pair p = pair(relay, 0x0123456789abcdefULL);
  Bytes to_joiner = random_bytes(1 << 20);
  Bytes to_host = random_bytes(1 << 20);
  // Both directions at once, so a relay that serialises them or loses its place shows it.
  std::thread w1([&] { EXPECT_TRUE(p.host.write_all(to_joiner).has_value()); });
  std::thread w2([&] { EXPECT_TRUE(p.joiner.write_all(to_host).has_value()); });
  Bytes got_by_host;
  std::thread r1([&] { got_by_host = read_n(p.host, to_host.size()); });
  Bytes got_by_joiner = read_n(p.joiner, to_joiner.size());
  w1.join();
  w2.join();
  r1.join();
  EXPECT_TRUE(got_by_joiner == to_joiner);
  EXPECT_TRUE(got_by_host == to_host);
  Counters c = relay.counters();
  EXPECT_EQ(c.rooms_registered, 1u);
  EXPECT_EQ(c.pairs_made, 1u);
  EXPECT_EQ(c.pairs_open, 1u);
  EXPECT_EQ(c.open, 2u);
  EXPECT_EQ(c.bytes_forwarded, 2u << 20);
}

#ifdef __linux__
// A splice pipe grows only for a sender that keeps it full while its socket holds as much again,
// only as far as the allowance shared by all pipes leaves room, and gives its growth back when it
// goes; the bytes pass unchanged meanwhile.
TEST(RelayConduit, APipeGrowsOnlyForASenderThatKeepsItFullAndWithinTheAllowance) {
  struct Case {
    const char* name;
    std::size_t bytes;      // written before the conduit first fills
    std::size_t allowance;  // all pipes' bytes together
    std::size_t want_capacity;
  };
  const std::size_t first = 64 * 1024, most = 256 * 1024;
  const std::vector<Case> cases = {
      {"fast sender", 4 << 20, SIZE_MAX, most},
      {"slow sender", 1000, SIZE_MAX, first},
      {"no allowance left", 4 << 20, first + 1, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2], out[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, in), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, out), 0);
    int big = 8 << 20;
    ::setsockopt(in[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(in[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(out[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::atomic<std::size_t> held{1};
    kv::relay::PipeGrowth growth;
    growth.max_capacity = most;
    growth.allowance = c.allowance;
    growth.held = &held;
    Bytes data = random_bytes(c.bytes), got;
    std::size_t written = 0;
    {
      auto pipe = kv::relay::make_conduit(first, &growth);
      ASSERT_TRUE(pipe->is_pipe());
      Bytes buf(1 << 16);
      while (got.size() < data.size()) {
        while (written < data.size()) {
          ssize_t n = ::write(in[1], data.data() + written, data.size() - written);
          if (n <= 0) break;
          written += static_cast<std::size_t>(n);
        }
        auto f = pipe->fill(in[0]);
        ASSERT_TRUE(f.has_value() || f.error().kind == kv::ErrorKind::would_block);
        auto d = pipe->drain(out[0]);
        ASSERT_TRUE(d.has_value() || d.error().kind == kv::ErrorKind::would_block);
        ssize_t n;
        while ((n = ::read(out[1], buf.data(), buf.size())) > 0)
          got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(pipe->capacity(), c.want_capacity);
      EXPECT_EQ(growth.grown.load(), c.want_capacity - first);
    }
    EXPECT_EQ(growth.grown.load(), 0u);
    EXPECT_TRUE(got == data);
    for (int f : {in[0], in[1], out[0], out[1]}) ::close(f);
  }
}
#endif

TEST(RelayServer, WhenOneSideClosesTheOtherIsClosed) {
  for (bool host_leaves : {true, false}) {
    SCOPED_TRACE(host_leaves ? "host leaves" : "joiner leaves");
    TestRelay relay;
    Pair p = pair(relay, 77);
    ping(p, 1);
    TcpStream& leaver = host_leaves ? p.host : p.joiner;
    TcpStream& stayer = host_leaves ? p.joiner : p.host;
    leaver.close();
    EXPECT_TRUE(closed_by_relay(stayer));
    stayer.close();
    Counters c = relay.wait_for([](const Counters& c) { return c.open == 0; });
    EXPECT_EQ(c.open, 0u);
    EXPECT_EQ(c.pairs_open, 0u);
    EXPECT_EQ(c.closed(CloseReason::client_closed), 1u);
    EXPECT_EQ(c.closed(CloseReason::partner_closed), 1u);
    // The room is free again once its pair is gone.
    TcpStream again = host(relay, 77);
    EXPECT_TRUE(quiet_and_open(again));
  }
}

TEST_P(RelayForwarding, BytesBufferedInTheRelayReachThePartnerBeforeItIsClosed) {
  TestRelay relay(limits());
  Pair p = pair(relay, 5);
  // The joiner does not read, so the way toward it fills up; the host sends until the relay
  // itself holds bytes it cannot pass on (what it forwarded stays short of what it was sent),
  // then closes.
  ASSERT_TRUE(p.host.set_nodelay(true).has_value());
  Bytes data;
  Bytes chunk(4096);
  std::uint8_t next = 0;
  while (data.size() < (64u << 20)) {
    for (auto& b : chunk) b = next++;
    send(p.host, chunk);
    data.insert(data.end(), chunk.begin(), chunk.end());
    std::uint64_t sent = data.size();
    Counters c = relay.wait_for([&](const Counters& c) { return c.bytes_forwarded == sent; }, 100ms);
    if (c.bytes_forwarded < sent) break;
  }
  ASSERT_LT(relay.counters().bytes_forwarded, data.size());
  p.host.close();
  relay.wait_for([](const Counters& c) { return c.closed(CloseReason::client_closed) == 1; });
  // Every byte still arrives, then the end of the stream.
  Bytes got = read_n(p.joiner, data.size());
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(closed_by_relay(p.joiner));
}

INSTANTIATE_TEST_SUITE_P(Conduits, RelayForwarding, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Splice" : "Memory";
                         });

TEST(RelayServer, JoinerWithoutHostIsClosedAtOnce) {
  TestRelay relay;
  TcpStream j = relay.connect();
  send(j, hello('J', 1234));
  EXPECT_TRUE(closed_by_relay(j));
  Counters c = relay.counters();
  EXPECT_EQ(c.closed(CloseReason::no_host), 1u);
  EXPECT_EQ(c.open, 0u);
}

TEST(RelayServer, ARoomTakesOneHostAndOneJoinerWhileItIsLive) {
  TestRelay relay;
  TcpStream first = host(relay, 42);
  TcpStream second = relay.connect();
  send(second, hello('H', 42));
  EXPECT_TRUE(closed_by_relay(second));
  EXPECT_EQ(relay.counters().closed(CloseReason::duplicate_host), 1u);

  // The first host is untouched and is paired as usual.
  TcpStream j = relay.connect();
  send(j, hello('J', 42));
  EXPECT_EQ(read_byte(j), std::optional<std::uint8_t>('P'));
  EXPECT_EQ(read_byte(first), std::optional<std::uint8_t>('P'));
  Pair p{std::move(first), std::move(j)};
  ping(p, 10);

  // While the pair lives, the room admits neither another host nor another joiner.
  TcpStream third = relay.connect();
  send(third, hello('H', 42));
  EXPECT_TRUE(closed_by_relay(third));
  TcpStream late = relay.connect();
  send(late, hello('J', 42));
  EXPECT_TRUE(closed_by_relay(late));
  ping(p, 20);
  Counters c = relay.counters();
  EXPECT_EQ(c.closed(CloseReason::duplicate_host), 2u);
  EXPECT_EQ(c.closed(CloseReason::room_busy), 1u);
  EXPECT_EQ(c.pairs_open, 1u);
}

TEST(RelayServer, HelloMustBeCompleteWithinItsTime) {
  TestRelay relay;  // 5 s
  TcpStream silent = relay.connect();
  TcpStream partial = relay.connect();
  send(partial, Bytes{'K', 'V', '1', '1', 'H', 0, 0});
  relay.wait_for([](const Counters& c) { return c.open == 2; });
  relay.advance(4900ms);
  EXPECT_TRUE(quiet_and_open(silent));
  EXPECT_TRUE(quiet_and_open(partial));
  relay.advance(100ms);
  EXPECT_TRUE(closed_by_relay(silent));
  EXPECT_TRUE(closed_by_relay(partial));
  EXPECT_EQ(relay.counters().closed(CloseReason::hello_timeout), 2u);
}

TEST(RelayServer, HelloTimeLimitHoldsOnTheRealClockToo) {
  Limits lim;
  lim.hello_timeout = 1s;
  TestRelay relay(lim, /*manual_clock=*/false, /*tick=*/50ms);
  TcpStream silent = relay.connect();
  // No sync, no manual clock: the loop's own tick must find it.
  EXPECT_TRUE(closed_by_relay(silent));
  EXPECT_EQ(relay.counters().closed(CloseReason::hello_timeout), 1u);
}

TEST(RelayServer, HostWaitsForItsJoinerOnlySoLong) {
  TestRelay relay;  // 190 s
  TcpStream h = host(relay, 9);
  relay.advance(189s);
  EXPECT_TRUE(quiet_and_open(h));
  relay.advance(1s);
  EXPECT_TRUE(closed_by_relay(h));
  EXPECT_EQ(relay.counters().closed(CloseReason::host_wait), 1u);
  EXPECT_EQ(relay.counters().rooms_waiting, 0u);
  TcpStream j = relay.connect();
  send(j, hello('J', 9));
  EXPECT_TRUE(closed_by_relay(j));
}

TEST(RelayServer, PairEndsAfterAMinuteWithoutTraffic) {
  TestRelay relay;  // 60 s idle
  Pair p = pair(relay, 11);
  relay.advance(59s);
  // One byte one way is traffic for the pair: it restarts the idle time for both sides.
  send(p.host, {0x5a});
  EXPECT_EQ(read_byte(p.joiner), std::optional<std::uint8_t>(0x5a));
  relay.advance(59s);
  EXPECT_TRUE(quiet_and_open(p.host));
  EXPECT_TRUE(quiet_and_open(p.joiner));
  relay.advance(1s);
  EXPECT_TRUE(closed_by_relay(p.host));
  EXPECT_TRUE(closed_by_relay(p.joiner));
  Counters c = relay.counters();
  EXPECT_EQ(c.closed(CloseReason::pair_idle), 2u);
  EXPECT_EQ(c.pairs_open, 0u);
}

TEST(RelayServer, PairEndsAtSixteenMinutesEvenWithTraffic) {
  TestRelay relay;
  Pair p = pair(relay, 12);
  for (int i = 0; i < 19; ++i) {  // 950 s of steady traffic
    relay.advance(50s);
    ping(p, static_cast<std::uint8_t>(2 * i));
  }
  relay.advance(9s);
  EXPECT_TRUE(quiet_and_open(p.host));
  relay.advance(1s);
  EXPECT_TRUE(closed_by_relay(p.host));
  EXPECT_TRUE(closed_by_relay(p.joiner));
  EXPECT_EQ(relay.counters().closed(CloseReason::pair_lifetime), 2u);
}

TEST(RelayServer, SideLeftAloneIsClosedAfterTheLingerTimeIfItStaysOpen) {
  TestRelay relay;  // 5 s linger
  Pair p = pair(relay, 13);
  p.host.close();
  // The joiner sees the end of the stream but keeps its socket: the relay lets go on its own.
  std::uint8_t b;
  auto n = p.joiner.read_some(std::span<std::uint8_t>(&b, 1));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  relay.wait_for([](const Counters& c) { return c.closed(CloseReason::client_closed) == 1; });
  EXPECT_EQ(relay.counters().open, 1u);
  relay.advance(5s);
  Counters c = relay.counters();
  EXPECT_EQ(c.open, 0u);
  EXPECT_EQ(c.closed(CloseReason::partner_closed), 1u);
}

// The loops a test runs on: one, and several where the platform shares a port between listeners
// (then connections land on different loops and the caps must still count them together).
std::vector<std::size_t> loop_counts() {
  if (kv::relay::can_share_port()) return {1, 4};
  return {1};
}

TEST(RelayServer, CapsOnOpenConnectionsInAllAndPerSource) {
  struct Case {
    const char* name;
    std::size_t max_connections;
    std::size_t max_per_source;
    CloseReason refused_as;
  };
  // All clients come from 127.0.0.1, so both caps strike at the ninth connection.
  for (std::size_t loops : loop_counts()) {
    for (const Case& k : {Case{"in all", 8, 64, CloseReason::server_full},
                          Case{"per source", 20000, 8, CloseReason::source_full}}) {
      SCOPED_TRACE(std::string(k.name) + ", loops " + std::to_string(loops));
      Limits lim;
      lim.max_connections = k.max_connections;
      lim.max_per_source = k.max_per_source;
      TestRelay relay(lim, true, 250ms, loops);
      std::vector<TcpStream> held;
      for (int i = 0; i < 8; ++i) held.push_back(relay.connect());
      relay.wait_for([](const Counters& c) { return c.open == 8; });
      TcpStream refused = relay.connect();
      EXPECT_TRUE(closed_by_relay(refused));
      EXPECT_EQ(relay.counters().closed(k.refused_as), 1u);
      for (TcpStream& h : held) EXPECT_TRUE(quiet_and_open(h));
      // A closed connection frees its place, whichever loop held it.
      held.front().close();
      relay.wait_for([](const Counters& c) { return c.open == 7; });
      TcpStream c = relay.connect();
      relay.wait_for([](const Counters& c) { return c.open == 8; });
      EXPECT_TRUE(quiet_and_open(c));
      EXPECT_EQ(relay.counters().closed(k.refused_as), 1u);
    }
  }
}

TEST(RelayServer, RoomsPairAndForwardWhicheverLoopsTheirSidesReach) {
  if (!kv::relay::can_share_port()) GTEST_SKIP() << "one loop only on this platform";
  Limits lim;
  lim.max_per_source = 1000;  // every client is 127.0.0.1
  TestRelay relay(lim, true, 250ms, 4);
  constexpr int rooms = 48;
  std::vector<Pair> pairs;
  for (int i = 0; i < rooms; ++i) pairs.push_back(pair(relay, 1000 + static_cast<u128>(i)));
  for (int i = 0; i < rooms; ++i) ping(pairs[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(2 * i));
  // A bigger transfer on one pair, both ways at once, through whichever loop owns it.
  Bytes up = random_bytes(256 * 1024), down = random_bytes(256 * 1024);
  std::thread t([&] { send(pairs[7].host, up); });
  send(pairs[7].joiner, down);
  EXPECT_EQ(read_n(pairs[7].joiner, up.size()), up);
  EXPECT_EQ(read_n(pairs[7].host, down.size()), down);
  t.join();
  Counters c = relay.counters();
  EXPECT_EQ(c.pairs_made, static_cast<std::uint64_t>(rooms));
  EXPECT_EQ(c.pairs_open, static_cast<std::uint64_t>(rooms));
  EXPECT_EQ(c.open, 2u * rooms);
  EXPECT_EQ(c.rooms_waiting, 0u);
  // With four loops many hellos reach a loop that does not own their room (a joiner does three
  // times in four; a host only where its loop owns more rooms than another).
  EXPECT_GT(c.handoffs, static_cast<std::uint64_t>(rooms) / 4);
  // One room after another, each new one went to a loop that owned the fewest: a quarter each,
  // where a hash of the room would leave some loops with more (and a transfer lasting as long as
  // its busiest loop).
  EXPECT_EQ(c.pairs_open_by_loop, std::vector<std::uint64_t>(4, rooms / 4));
  // A second host for a live room is refused even when it lands on another loop.
  TcpStream dup = relay.connect();
  send(dup, hello('H', 1000));
  EXPECT_TRUE(closed_by_relay(dup));
  EXPECT_EQ(relay.counters().closed(CloseReason::duplicate_host), 1u);
}

TEST(RelayServer, TimeLimitsHoldOnEveryLoop) {
  if (!kv::relay::can_share_port()) GTEST_SKIP() << "one loop only on this platform";
  Limits lim;
  lim.max_per_source = 1000;
  TestRelay relay(lim, true, 250ms, 4);
  std::vector<TcpStream> silent, hosts;
  std::vector<Pair> pairs;
  for (int i = 0; i < 8; ++i) silent.push_back(relay.connect());
  for (int i = 0; i < 12; ++i) hosts.push_back(host(relay, 100 + static_cast<u128>(i)));
  for (int i = 0; i < 12; ++i) pairs.push_back(pair(relay, 200 + static_cast<u128>(i)));
  relay.wait_for([](const Counters& c) { return c.open == 8 + 12 + 24; });
  relay.advance(4900ms);
  for (TcpStream& s : silent) EXPECT_TRUE(quiet_and_open(s));
  relay.advance(100ms);  // 5 s: the hello time
  for (TcpStream& s : silent) EXPECT_TRUE(closed_by_relay(s));
  EXPECT_EQ(relay.counters().closed(CloseReason::hello_timeout), 8u);
  relay.advance(54s);  // 59 s
  for (Pair& p : pairs) EXPECT_TRUE(quiet_and_open(p.joiner));
  relay.advance(1s);  // 60 s without a byte
  for (Pair& p : pairs) {
    EXPECT_TRUE(closed_by_relay(p.host));
    EXPECT_TRUE(closed_by_relay(p.joiner));
  }
  EXPECT_EQ(relay.counters().closed(CloseReason::pair_idle), 24u);
  relay.advance(129s);  // 189 s
  for (TcpStream& h : hosts) EXPECT_TRUE(quiet_and_open(h));
  relay.advance(1s);  // 190 s: the host wait
  for (TcpStream& h : hosts) EXPECT_TRUE(closed_by_relay(h));
  Counters c = relay.counters();
  EXPECT_EQ(c.closed(CloseReason::host_wait), 12u);
  EXPECT_EQ(c.open, 0u);
  EXPECT_EQ(c.rooms_waiting, 0u);
}

TEST(RelayServer, BadInputIsClosedAndCountedWithoutDisturbingOtherRooms) {
  TestRelay relay;
  Pair live = pair(relay, 1000);

  struct Case {
    const char* name;
    Bytes sent;
    bool answered_r;     // registered as a host first
    bool client_closes;  // the client hangs up itself after sending
    CloseReason counted;
  };
  Bytes early = hello('H', 2000);
  early.push_back('x');
  Bytes cut = hello('H', 3000);
  cut.resize(10);
  std::string http = "GET / HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"wrong magic", {'K', 'V', '1', '2', 'H'}, false, false, CloseReason::bad_magic},
      {"not a relay client", Bytes(http.begin(), http.end()), false, false, CloseReason::bad_magic},
      {"unknown role", hello('X', 1000), false, false, CloseReason::bad_role},
      {"role in lower case", hello('h', 1000), false, false, CloseReason::bad_role},
      {"joiner for a room with no host", hello('J', 4000), false, false, CloseReason::no_host},
      {"second host for the live room", hello('H', 1000), false, false, CloseReason::duplicate_host},
      {"second joiner for the live room", hello('J', 1000), false, false, CloseReason::room_busy},
      {"host speaking before it is paired", early, true, false, CloseReason::early_data},
      {"short hello, then hang-up", cut, false, true, CloseReason::short_hello},
      {"connect and hang up", {}, false, true, CloseReason::short_hello},
  };
  std::array<std::uint64_t, kv::relay::close_reason_count> expected{};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcpStream s = relay.connect();
    if (!k.sent.empty()) send(s, k.sent);
    if (k.answered_r) {
      EXPECT_EQ(read_byte(s), std::optional<std::uint8_t>('R'));
    }
    if (k.client_closes) {
      s.close();
    } else {
      EXPECT_TRUE(closed_by_relay(s));
    }
    ++expected[static_cast<std::size_t>(k.counted)];
  }
  Counters c = relay.wait_for([&](const Counters& c) { return c.open == 2; });
  for (std::size_t i = 0; i < kv::relay::close_reason_count; ++i) {
    EXPECT_EQ(c.closes[i], expected[i]) << kv::relay::close_reason_name(static_cast<CloseReason>(i));
  }

  // Those that never finish their hello are closed by the time limit.
  TcpStream silent = relay.connect();
  TcpStream stalled = relay.connect();
  send(stalled, cut);
  relay.wait_for([](const Counters& c) { return c.open == 4; });
  relay.advance(5s);
  EXPECT_TRUE(closed_by_relay(silent));
  EXPECT_TRUE(closed_by_relay(stalled));
  c = relay.counters();
  EXPECT_EQ(c.closed(CloseReason::hello_timeout), 2u);

  // The pair in room 1000 saw none of it.
  ping(live, 100);
  c = relay.counters();
  EXPECT_EQ(c.pairs_open, 1u);
  EXPECT_EQ(c.open, 2u);
  EXPECT_EQ(c.bytes_forwarded, 2u);
}

TEST(RelayServer, StopClosesEveryConnectionAndCountsIt) {
  auto relay = std::make_unique<TestRelay>();
  Pair p = pair(*relay, 50);
  TcpStream waiting = host(*relay, 51);
  relay->server().stop();
  EXPECT_TRUE(closed_by_relay(p.host));
  EXPECT_TRUE(closed_by_relay(p.joiner));
  EXPECT_TRUE(closed_by_relay(waiting));
  Counters c = relay->counters();  // after stop(), sync() waits for the loop to end
  EXPECT_EQ(c.closed(CloseReason::shutdown), 3u);
  EXPECT_EQ(c.open, 0u);
  EXPECT_EQ(c.pairs_open, 0u);
  EXPECT_EQ(c.rooms_waiting, 0u);
}

// One HTTP request to the metrics listener; the whole answer.
std::string http_get(const kv::SocketAddrV4& at, const std::string& request) {
  auto s = TcpStream::connect(at, 2s);
  EXPECT_TRUE(s.has_value());
  if (!s) return {};
  (void)s->set_recv_timeout(3s);
  EXPECT_TRUE(s->write_all(std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(request.data()), request.size()))
                  .has_value());
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = s->read_some(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

TEST(RelayMetrics, ServesTheCountersAndNothingThatNamesARoomOrCarriesPayload) {
  TestRelay relay;
  auto m = kv::relay::MetricsServer::start(*kv::SocketAddrV4::parse("127.0.0.1:0"),
                                           [&] { return relay.counters(); });
  ASSERT_TRUE(m.has_value()) << m.error().describe();
  // A room number and a payload that would stand out in the text if either leaked.
  const u128 room = (u128{0xFEEDFACEu} << 64) | 987654321987654321ull;
  Pair p = pair(relay, room);
  const std::string payload = "SECRETPAYLOAD";
  send(p.host, Bytes(payload.begin(), payload.end()));
  EXPECT_EQ(read_n(p.joiner, payload.size()), Bytes(payload.begin(), payload.end()));
  TcpStream stray = relay.connect();
  send(stray, hello('J', 77));
  EXPECT_TRUE(closed_by_relay(stray));
  relay.wait_for([](const Counters& c) { return c.closed(CloseReason::no_host) == 1; });

  std::string r = http_get((*m)->local_addr(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
  EXPECT_NE(r.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  for (const char* line :
       {"\nkestrovaline_relay_connections_accepted_total 3\n", "\nkestrovaline_relay_connections_open 2\n",
        "\nkestrovaline_relay_pairs_made_total 1\n", "\nkestrovaline_relay_pairs_open 1\n",
        "\nkestrovaline_relay_bytes_forwarded_total 13\n",
        "\nkestrovaline_relay_closes_total{reason=\"no_host\"} 1\n",
        "\n# TYPE kestrovaline_relay_pairs_made_total counter\n"}) {
    EXPECT_NE(r.find(line), std::string::npos) << line << "\n" << r;
  }
  auto body = r.substr(r.find("\r\n\r\n") + 4);
  EXPECT_NE(r.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  // Every sample line is a metric name, optional labels and a number.
  for (std::size_t at = 0; at < body.size();) {
    auto end = body.find('\n', at);
    std::string line = body.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
    EXPECT_TRUE(line.starts_with("kestrovaline_relay_")) << line;
    auto value = line.substr(line.rfind(' ') + 1);
    EXPECT_TRUE(kv::u64_parse_decimal(value).has_value()) << line;
  }
  EXPECT_EQ(body.find("SECRET"), std::string::npos);
  EXPECT_EQ(body.find("987654321987654321"), std::string::npos);
  EXPECT_EQ(body.find(kv::u128_to_decimal(room)), std::string::npos);
  EXPECT_EQ(body.find("127.0.0.1"), std::string::npos);

  EXPECT_TRUE(http_get((*m)->local_addr(), "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404 "));
  EXPECT_TRUE(http_get((*m)->local_addr(), "POST /metrics HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
  // A client that never finishes its request does not keep the next one from being served.
  TcpStream idle = TcpStream::connect((*m)->local_addr(), 2s).value();
  EXPECT_TRUE(http_get((*m)->local_addr(), "GET /metrics HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
}

TEST(RelayOptions, EveryLimitHasAFlag) {
  // clang-format off
  std::vector<std::string_view> args = {
      "--listen", "127.0.0.1:9000", "--port-file=p.txt", "--hello-timeout", "2", "--host-wait", "30",
      "--pair-lifetime", "100", "--pair-idle=7", "--linger", "1", "--max-connections", "500",
      "--max-per-source", "9", "--buffer-kib", "16", "--max-buffer-kib", "512",
      "--backlog", "64", "--no-splice"};
  // clang-format on
  auto o = kv::relay::parse_options(args);
  ASSERT_TRUE(o.has_value()) << o.error();
  const Limits& l = o->config.limits;
  EXPECT_EQ(o->config.listen.to_string(), "127.0.0.1:9000");
  EXPECT_EQ(o->port_file, "p.txt");
  EXPECT_EQ(l.hello_timeout, std::chrono::seconds(2));
  EXPECT_EQ(l.host_wait, std::chrono::seconds(30));
  EXPECT_EQ(l.pair_lifetime, std::chrono::seconds(100));
  EXPECT_EQ(l.pair_idle, std::chrono::seconds(7));
  EXPECT_EQ(l.linger, std::chrono::seconds(1));
  EXPECT_EQ(l.max_connections, 500u);
  EXPECT_EQ(l.max_per_source, 9u);
  EXPECT_EQ(l.buffer_bytes, 16u * 1024);
  EXPECT_EQ(l.max_buffer_bytes, 512u * 1024);
  EXPECT_EQ(l.backlog, 64);
  EXPECT_FALSE(l.splice);
  EXPECT_FALSE(o->metrics.has_value());  // off unless asked for
  for (auto [arg, want] : {std::pair{"9100", "127.0.0.1:9100"}, std::pair{"0.0.0.0:9101", "0.0.0.0:9101"}}) {
    std::vector<std::string_view> m = {"--metrics", arg};
    auto mo = kv::relay::parse_options(m);
    ASSERT_TRUE(mo.has_value() && mo->metrics.has_value()) << arg;
    EXPECT_EQ(mo->metrics->to_string(), want);
  }
}

TEST(RelayOptions, DefaultsAndRejections) {
  auto d = kv::relay::parse_options({});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->config.listen.to_string(), "0.0.0.0:44487");
  EXPECT_EQ(d->config.limits.hello_timeout, std::chrono::seconds(5));
  EXPECT_EQ(d->config.limits.host_wait, std::chrono::seconds(190));
  EXPECT_EQ(d->config.limits.pair_lifetime, std::chrono::minutes(16));
  EXPECT_EQ(d->config.limits.pair_idle, std::chrono::seconds(60));
  EXPECT_EQ(d->config.limits.max_per_source, 64u);
  EXPECT_EQ(d->config.limits.buffer_bytes, 64u * 1024);
  EXPECT_EQ(d->config.limits.max_buffer_bytes, 256u * 1024);
  EXPECT_TRUE(d->config.limits.splice);
  EXPECT_EQ(d->config.loops, kv::relay::default_loops());
  std::vector<std::string_view> three = {"--loops", "3"};
  auto l3 = kv::relay::parse_options(three);
  EXPECT_EQ(l3.has_value(), kv::relay::can_share_port());
  if (l3) {
    EXPECT_EQ(l3->config.loops, 3u);
  }

  const std::vector<std::vector<std::string_view>> bad = {
      {"--listen", "localhost:1"}, {"--listen", "127.0.0.1"},
      {"--hello-timeout", "0"},    {"--host-wait", "-1"},
      {"--pair-idle", "1.5"},      {"--max-connections", "0"},
      {"--buffer-kib", "99999"},   {"--backlog"},
      {"--frobnicate", "1"},       {"--help=yes"},
      {"--port-file", ""},         {"--loops", "0"},
      {"--metrics", "70000"},      {"--metrics", "localhost:9100"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(std::string(args[0]));
    EXPECT_FALSE(kv::relay::parse_options(args).has_value());
  }
}

}  // namespace
