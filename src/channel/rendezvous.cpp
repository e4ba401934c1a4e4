#include "channel/rendezvous.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kv {

namespace {
// What the handshake threads of one direct wait share with it.
struct DirectMeeting {
  std::mutex mu;
  std::optional<SecureChannel> winner;  // guarded by mu: the first completed handshake
  std::size_t in_flight = 0;            // guarded by mu
  bool over = false;                    // guarded by mu: the wait has returned
};
}  // namespace

Result<DirectListener> open_direct_listener() {
  auto bind_at = SocketAddrV4::parse(probe_bind);
  auto dest = SocketAddrV4::parse(probe_destination);
  auto local = udp_route_local_addr(*bind_at, *dest);
  if (!local) return fail(local.error());
  auto listener = TcpListener::bind(SocketAddrV4{local->ip, 0}, direct_backlog);
  if (!listener) return fail(listener.error());
  auto bound = listener->local_addr();
  if (!bound) return fail(bound.error());
  return DirectListener{std::move(*listener), *bound};
}

Result<SecureChannel> wait_direct(TcpListener listener, const InviteCode& invite, const StillCurrent& current,
                                  const Spawn& spawn, Clock& clock) {
  // `listener` is owned here and closes when this returns: an invite admits one partner only.
  if (auto r = listener.set_nonblocking(true); !r) return fail(r.error());
  auto meeting = std::make_shared<DirectMeeting>();
  // Every return ends the meeting: a handshake that completes later is dropped by its thread.
  auto end_meeting = [&meeting] {
    std::scoped_lock l(meeting->mu);
    meeting->over = true;
  };
  const Instant start = clock.now();
  for (;;) {
    bool room = false;
    {
      std::scoped_lock l(meeting->mu);
      if (meeting->winner) {
        // A partner who came too late is dropped like a stranger.
        if (whole_seconds(start, clock.now()) < direct_wait_limit_s) {
          SecureChannel ch = std::move(*meeting->winner);
          meeting->winner.reset();
          meeting->over = true;
          return ch;
        }
        meeting->winner.reset();
      }
      room = meeting->in_flight < direct_handshakes_max;
    }
    if (!current() || whole_seconds(start, clock.now()) > direct_wait_give_up_s) {
      end_meeting();
      return fail(ErrorKind::timed_out);
    }
    auto conn = room ? listener.accept() : Result<TcpStream>(fail(ErrorKind::would_block));
    if (!conn) {
      clock.sleep_for(direct_poll_interval);
      continue;
    }
    {
      std::scoped_lock l(meeting->mu);
      ++meeting->in_flight;
    }
    // A stranger, a wrong key or a scanner fails on its own thread; the wait goes on meanwhile.
    auto stream = std::make_shared<TcpStream>(std::move(*conn));
    spawn([meeting, invite, stream] {
      auto ch = SecureChannel::open(std::move(*stream), invite, false, prologue_peer);
      std::scoped_lock l(meeting->mu);
      --meeting->in_flight;
      if (ch && !meeting->over && !meeting->winner) meeting->winner = std::move(*ch);
    });
  }
}

Result<SecureChannel> connect_direct(const InviteCode& invite) {
  auto s = TcpStream::connect(invite.addr, connect_timeout);
  if (!s) return fail(s.error());
  return SecureChannel::open(std::move(*s), invite, true, prologue_peer);
}

Result<SecureChannel> connect_relay(const InviteCode& invite, const RelayAttempt& attempt,
                                    const StillCurrent& current, Clock& clock) {
  if (!invite.relay_room) return fail(ErrorKind::invalid_data);
  auto s = TcpStream::connect(invite.addr, connect_timeout);
  if (!s) return fail(s.error());
  // From here every early return drops the stream, which closes it.
  if (auto r = s->set_nodelay(true); !r) return fail(r.error());
  if (auto r = s->set_send_timeout(relay_io_timeout); !r) return fail(r.error());
  if (auto r = s->set_recv_timeout(relay_io_timeout); !r) return fail(r.error());
  if (auto r = s->write_all(relay_wire::make_hello(attempt.host, *invite.relay_room)); !r)
    return fail(r.error());
  std::uint8_t b = 0;
  if (auto r = s->read_exact({&b, 1}); !r) return fail(r.error());
  if (!attempt.host) {
    if (b != relay_wire::answer_paired) return fail(ErrorKind::invalid_data);
    return SecureChannel::open(std::move(*s), invite, true, prologue_relay);
  }
  if (b != relay_wire::answer_registered) return fail(ErrorKind::invalid_data);
  // Wait in the room in short reads, so that a replaced attempt (STOP, a new command) is noticed
  // within one poll interval.
  if (auto r = s->set_recv_timeout(relay_host_poll); !r) return fail(r.error());
  while (current() && clock.now() < attempt.deadline) {
    auto n = s->read_some({&b, 1});
    if (!n) {
      if (n.error().kind == ErrorKind::would_block || n.error().kind == ErrorKind::timed_out) continue;
      return fail(n.error());
    }
    if (*n == 0) return fail(ErrorKind::end_of_input);
    if (b != relay_wire::answer_paired) return fail(ErrorKind::invalid_data);
    return SecureChannel::open(std::move(*s), invite, false, prologue_relay);
  }
  return fail(ErrorKind::timed_out);
}

Result<SecureChannel> meet_on_relay(const InviteCode& invite, const RelayAttempt& attempt,
                                    const StillCurrent& current, Clock& clock) {
  const int attempts = attempt.host ? 1 : relay_join_attempts;
  Error last{ErrorKind::timed_out};
  for (int i = 0; i < attempts; ++i) {
    if (!current() || clock.now() >= attempt.deadline) break;
    auto ch = connect_relay(invite, attempt, current, clock);
    if (ch) return ch;
    last = ch.error();
    if (last.kind != ErrorKind::end_of_input) break;
    if (i + 1 < attempts) clock.sleep_for(relay_retry_pause);
  }
  return fail(last);
}

}  // namespace kv
