// Whole channel set-ups over real loopback TCP: connect, NNpsk0 handshake, ready/ok confirmation;
// and one text message's round trip on an open channel.
#include <benchmark/benchmark.h>

#include <future>

#include "channel/channel.h"

namespace {

using namespace kv;

// Both ends of a channel get this same invite, so their handshakes mix in the same pre-shared key.
InviteCode bench_invite() {
  InviteCode inv;
  inv.psk.fill(0x5A);
  return inv;
}

void BM_HandshakeOverLoopback(benchmark::State& state) {
  // Port 0 lets the system pick a free port, which local_addr then reports for the connects.
  auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  auto addr = *l->local_addr();
  InviteCode inv = bench_invite();
  for (auto _ : state) {
    // The responder needs its own thread because each side of the handshake waits for the other's
    // messages.
    auto resp = std::async(std::launch::async, [&] {
      auto s = l->accept_within(Millis(2000));
      return SecureChannel::open(std::move(*s), inv, false, prologue_peer);
    });
    auto c = TcpStream::connect(addr, Millis(2000));
    auto init = SecureChannel::open(std::move(*c), inv, true, prologue_peer);
    auto r = resp.get();
    if (!init || !r) state.SkipWithError("handshake failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time counts because part of the work runs on the responder's thread.
BENCHMARK(BM_HandshakeOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TextRoundTrip(benchmark::State& state) {
  auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  auto addr = *l->local_addr();
  InviteCode inv = bench_invite();
  auto resp = std::async(std::launch::async, [&] {
    auto s = l->accept_within(Millis(2000));
    return SecureChannel::open(std::move(*s), inv, false, prologue_peer);
  });
  auto c = TcpStream::connect(addr, Millis(2000));
  auto a = SecureChannel::open(std::move(*c), inv, true, prologue_peer);
  auto b = resp.get();
  std::atomic<bool> done{false};
  std::thread echo([&] {
    // The flag is tested only between messages, while receive_text waits for the next one.
    while (!done) {
      auto m = b->receive_text();
      if (!m || !b->send_text(*m)) break;
    }
  });
  for (auto _ : state) {
    if (!a->send_text("Q SUMMARY") || !a->receive_text()) state.SkipWithError("round trip failed");
  }
  // Setting the flag before the last message matters: "end" wakes the echo thread, which answers
  // it, sees the flag and leaves, so join returns.
  done = true;
  (void)a->send_text("end");
  echo.join();
}
BENCHMARK(BM_TextRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
