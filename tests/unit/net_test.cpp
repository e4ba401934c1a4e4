// The socket layer on the real system API: natively and, in the Windows test binary, on Winsock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/loopback.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(Net, ErrorKindsOfTheSocketLayer) {
  auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->set_nonblocking(true));
  auto none = l->accept();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::would_block);
  auto timed = l->accept_within(50ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, ErrorKind::timed_out);

  auto port = l->local_addr()->port;
  l->close();
  auto refused = TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, port}, 2000ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::connection_refused) << refused.error().describe();

  // A second listener on a port in use fails: this is how a second instance is kept out.
  auto a = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(a);
  auto b = TcpListener::bind(*a->local_addr());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ErrorKind::address_in_use) << b.error().describe();
}

TEST(Net, ReceiveTimeOutAndPeerClose) {
  auto [c, s] = kvtest::loopback_pair();
  ASSERT_TRUE(s.set_recv_timeout(100ms));
  std::uint8_t buf[8];
  auto t0 = std::chrono::steady_clock::now();
  auto r = s.read_some(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::would_block);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
  // The stream is still usable after the time-out.
  const std::uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE(c.write_all(hello));
  ASSERT_TRUE(s.read_exact({buf, 2}));
  EXPECT_EQ(buf[1], 'i');
  c.close();
  auto end = s.read_exact({buf, 1});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, ErrorKind::end_of_input);
}

TEST(Net, NodelayNonBlockingAndAddresses) {
  auto [c, s] = kvtest::loopback_pair();
  EXPECT_TRUE(c.set_nodelay(true));
  EXPECT_TRUE(c.set_send_timeout(4000ms));
  EXPECT_EQ(c.peer_addr()->port, s.local_addr()->port);
  EXPECT_EQ(c.local_addr()->ip, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  ASSERT_TRUE(s.set_nonblocking(true));
  std::uint8_t b;
  auto r = s.read_some({&b, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::would_block);
  EXPECT_FALSE(*s.wait_readable(20ms));
}

TEST(Net, AWakerEndsAWaitOnAStream) {
  auto [c, s] = kvtest::loopback_pair();
  auto waker = Waker::open();
  ASSERT_TRUE(waker) << waker.error().describe();
  // Woken from another thread: the minute-long wait ends, the stream not readable.
  std::jthread other([&w = *waker] {
    std::this_thread::sleep_for(20ms);
    w.wake();
  });
  auto woken = s.wait_readable(60000ms, *waker);
  ASSERT_TRUE(woken);
  EXPECT_FALSE(*woken);
  other.join();
  // The wake was consumed: the next wait is an ordinary one; wakes sent before a wait end it too.
  EXPECT_FALSE(*s.wait_readable(20ms, *waker));
  waker->wake();
  waker->wake();
  EXPECT_FALSE(*s.wait_readable(60000ms, *waker));
  const std::uint8_t one = 1;
  ASSERT_TRUE(c.write_all({&one, 1}));
  EXPECT_TRUE(*s.wait_readable(60000ms, *waker));
}

TEST(Net, SendTimeOutWhenThePeerNeverReads) {
  auto [c, s] = kvtest::loopback_pair();
  ASSERT_TRUE(c.set_send_timeout(200ms));
  std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
  Status last;
  for (int i = 0; i < 256 && last; ++i) last = c.write_all(chunk);
  ASSERT_FALSE(last) << "the peer never reads, so the buffers must fill";
  EXPECT_EQ(last.error().kind, ErrorKind::timed_out) << last.error().describe();
}

TEST(Net, RouteProbeSendsNothingAndGivesAnIpv4Address) {
  // Connecting a UDP socket to the documentation network only picks a route.
  auto a = udp_route_local_addr(*SocketAddrV4::parse("0.0.0.0:0"), *SocketAddrV4::parse("192.0.2.1:9"));
  if (!a) GTEST_SKIP() << "no default route: " << a.error().describe();
  EXPECT_NE(a->port, 0);
}

}  // namespace
}  // namespace kv
