#include "screen/screen.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "channel/session_wire.h"
#include "desk/screen_desk.h"
#include "screen/screen_window.h"

namespace kv {

// The operations reach the record's lock and fields through here.
struct ScreenAccess {
  static std::mutex& mu(ScreenSession& s) { return s.mu_; }
  static ScreenSession::Fields& f(ScreenSession& s) { return s.f_; }
  // Call with the lock held.
  static void close_locked(ScreenSession& s, std::string_view reason) {
    if (s.closed_.load(std::memory_order_relaxed)) return;
    s.f_.close_reason = std::string(reason);
    s.closed_.store(true, std::memory_order_release);
  }
};

namespace {

using Access = ScreenAccess;

Status invalid() { return fail(ErrorKind::invalid_data); }

std::string line_for(const ScreenSession& s, std::string_view payload) {
  std::string line = std::string(session_wire::desktop) + u128_to_decimal(s.id) + " ";
  line.append(payload);
  return line;
}

Status send_line(MessageLink& link, const std::string& line) {
  if (line.size() > text_max) return invalid();
  return link.send_text(line);
}

// The command of an "I {n} {command}" payload; empty for anything else.
std::string_view input_command(std::string_view payload) {
  if (!payload.starts_with(session_wire::input)) return {};
  const auto blank = payload.find(' ', 2);
  if (blank == std::string_view::npos) return {};
  return payload.substr(blank + 1);
}

// "A {n}" on the sharing side.
Status accept_ack(ScreenSession& s, std::string_view number) {
  auto n = u64_parse_decimal(number);
  std::function<void()> tell;
  {
    std::scoped_lock l(Access::mu(s));
    auto& f = Access::f(s);
    if (!n || *n != f.last_sent || *n <= f.last_acked) return invalid();
    f.last_acked = *n;
    f.last_activity = s.clock.now();
    f.ladder.on_acknowledged(f.sent_bytes, f.sent_rung, f.last_activity - f.sent_at);
    if (!f.pending_frame) tell = f.on_frame;  // the link waits for the next capture
  }
  if (tell) tell();
  return {};
}

void tally_input(InputTally& t, const InputEvent& e) {
  if (const auto* p = std::get_if<PointerEvent>(&e)) {
    if (p->name == PointerName::click || p->name == PointerName::right || p->name == PointerName::down)
      ++t.clicks;
  } else if (std::holds_alternative<DragEvent>(e)) {
    ++t.clicks;
  } else if (const auto* text = std::get_if<TextEvent>(&e)) {
    for (unsigned char c : text->text) t.characters += (c & 0xC0) != 0x80;
  } else {
    ++t.keys;
  }
}

// "I {n} {command}" on the sharing side of a control session. Injection runs under the lock so
// that the count and its "E" reply follow the order of the commands.
Status accept_input(ScreenSession& s, std::string_view rest, ScreenDesk& desk) {
  const auto blank = rest.find(' ');
  const std::string_view number = rest.substr(0, blank);
  const std::string_view command =
      blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  auto n = u64_parse_decimal(number);
  if (!n) return invalid();

  std::scoped_lock l(Access::mu(s));
  auto& f = Access::f(s);
  if (*n == 0 || *n != f.last_acked) return {};  // typed while an older frame was shown
  auto posted =
      std::find_if(f.history.begin(), f.history.end(), [&](const auto& h) { return h.first == *n; });
  if (posted == f.history.end() || s.clock.now() - posted->second >= input_frame_age_limit) return {};
  auto event = parse_remote_input(command);
  if (!event) return invalid();
  if (!f.monitor || !inject_input(desk, *event, *f.monitor)) {
    Access::close_locked(s, screen_reason_input_failed);
    return {};
  }
  ++f.input_count;
  tally_input(f.tally, *event);
  f.outgoing.push_back(std::string(session_wire::input_count) + std::to_string(f.input_count));
  return {};
}

// "E {count}" on the viewing side of a control session.
Status accept_count(ScreenSession& s, std::string_view number) {
  auto n = u64_parse_decimal(number);
  if (!n) return invalid();
  std::scoped_lock l(Access::mu(s));
  Access::f(s).input_count = *n;
  return {};
}

// "F {n} {len}" on the viewing side, the bytes already read.
Status accept_frame(ScreenSession& s, FrameBody frame) {
  if (s.closed()) return {};  // a frame already on its way when the session closed
  std::function<void()> tell;
  {
    std::scoped_lock l(Access::mu(s));
    auto& f = Access::f(s);
    if (!f.active || frame.number <= f.last_received || !passes_jpeg_test(frame.bytes) || f.pending_frame)
      return invalid();
    f.last_received = frame.number;
    f.last_activity = s.clock.now();
    f.pending_number = frame.number;
    f.pending_frame = std::move(frame.bytes);
    tell = f.on_frame;
  }
  if (tell) tell();
  return {};
}

}  // namespace

ScreenSession::ScreenSession(u128 id, bool sharing, bool control, Clock& clock)
    : id(id), sharing(sharing), control(control), clock(clock), created(clock.now()) {
  f_.last_activity = created;
}

bool ScreenSession::active() {
  std::scoped_lock l(mu_);
  return f_.active;
}

std::optional<MonitorInfo> ScreenSession::monitor() {
  std::scoped_lock l(mu_);
  return f_.monitor;
}

std::uint64_t ScreenSession::input_count() {
  std::scoped_lock l(mu_);
  return f_.input_count;
}

std::shared_ptr<ScreenSession> new_screen_session(u128 id, bool sharing, bool control, Clock& clock) {
  return std::make_shared<ScreenSession>(id, sharing, control, clock);
}

void close_screen(ScreenSession& s, std::string_view reason) {
  std::scoped_lock l(Access::mu(s));
  Access::close_locked(s, reason);
}

void activate_screen(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  auto& f = Access::f(s);
  f.active = true;
  f.last_activity = s.clock.now();
}

void set_frame_listener(ScreenSession& s, std::function<void()> on_frame) {
  std::scoped_lock l(Access::mu(s));
  Access::f(s).on_frame = std::move(on_frame);
}

void set_queue_listener(ScreenSession& s, std::function<void()> on_queued) {
  std::scoped_lock l(Access::mu(s));
  Access::f(s).on_queued = std::move(on_queued);
}

void set_monitor(ScreenSession& s, const MonitorInfo& monitor) {
  std::scoped_lock l(Access::mu(s));
  Access::f(s).monitor = monitor;
}

std::string screen_status_text(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  const auto& f = Access::f(s);
  if (s.closed()) return f.close_reason;
  if (!f.active) return std::string(screen_text_waiting);
  std::string t(s.sharing ? screen_side_sharing : screen_side_viewing);
  t += " · ";
  t += s.control ? screen_mode_control : screen_mode_view;
  t += " · " + std::to_string(f.last_acked) + " immagini · " + std::to_string(f.input_count) + " input";
  return t;
}

ScreenCounts screen_counts(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  const auto& f = Access::f(s);
  return {f.last_acked, f.input_count, f.tally};
}

bool screen_timed_out(ScreenSession& s) {
  const Instant now = s.clock.now();
  std::scoped_lock l(Access::mu(s));
  const auto& f = Access::f(s);
  if (f.active) return whole_seconds(f.last_activity, now) > screen_idle_limit_s;
  return whole_seconds(s.created, now) > screen_consent_limit_s;
}

bool passes_jpeg_test(std::span<const std::uint8_t> b) {
  return b.size() >= jpeg_size_min && b.size() <= frame_size_max && b[0] == 0xFF && b[1] == 0xD8 &&
         b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
}

std::size_t capture_rung(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  return Access::f(s).ladder.rung();
}

std::optional<std::size_t> lowest_rung(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  return Access::f(s).ladder.lowest();
}

Status post_frame(ScreenSession& s, std::vector<std::uint8_t> jpeg, std::size_t rung) {
  if (!s.sharing || !passes_jpeg_test(jpeg) || rung >= frame_rungs.size()) return invalid();
  std::function<void()> tell;
  {
    std::scoped_lock l(Access::mu(s));
    auto& f = Access::f(s);
    ++f.last_received;
    f.pending_number = f.last_received;
    f.pending_frame = std::move(jpeg);  // a frame still waiting is replaced by the newest
    f.pending_rung = rung;
    f.history.emplace_back(f.last_received, s.clock.now());
    while (f.history.size() > frame_history_size) f.history.pop_front();
    if (f.ok_sent && f.last_sent == f.last_acked) tell = f.on_queued;  // nothing in flight: it can leave
  }
  if (tell) tell();
  return {};
}

std::optional<FrameBody> take_frame(ScreenSession& s) {
  std::scoped_lock l(Access::mu(s));
  auto& f = Access::f(s);
  if (!f.pending_frame) return std::nullopt;
  FrameBody frame{f.pending_number, std::move(*f.pending_frame)};
  f.pending_frame.reset();
  return frame;
}

void acknowledge_frame(ScreenSession& s, std::uint64_t n) {
  std::function<void()> tell;
  {
    std::scoped_lock l(Access::mu(s));
    auto& f = Access::f(s);
    if (s.closed() || n != f.last_received || n <= f.last_acked) return;
    f.last_acked = n;
    f.outgoing.push_back(std::string(session_wire::frame_ack) + std::to_string(n));
    tell = f.on_queued;
  }
  if (tell) tell();
}

void queue_input(ScreenSession& s, std::string_view command) {
  if (!s.control || s.sharing || s.closed() || !parse_remote_input(command)) return;
  const Instant now = s.clock.now();
  std::function<void()> tell;
  {
    std::scoped_lock l(Access::mu(s));
    auto& f = Access::f(s);
    const std::uint64_t n = f.last_acked;
    if (n == 0 || !f.active || f.outgoing.size() > outgoing_input_limit ||
        now - f.last_activity > input_window)
      return;
    // Only a move directly before replaces: the queue's newest payload being a move command (a text
    // that happens to contain the word "move" is not one).
    if (command.starts_with("move ") && !f.outgoing.empty() &&
        input_command(f.outgoing.back()).starts_with("move "))
      f.outgoing.pop_back();
    f.outgoing.push_back(std::string(session_wire::input) + std::to_string(n) + " " + std::string(command));
    tally_input(f.tally, *parse_remote_input(command));
    tell = f.on_queued;
  }
  if (tell) tell();
}

Status pump_screen(ScreenSession& s, MessageLink& link) {
  std::deque<std::string> payloads;
  std::optional<FrameBody> frame;
  {
    std::scoped_lock l(Access::mu(s));
    if (s.closed()) return {};
    auto& f = Access::f(s);
    if (s.sharing) {
      if (f.active && !f.ok_sent) {
        f.ok_sent = true;
        f.outgoing.emplace_back(session_wire::screen_ok);
      }
      if (f.ok_sent && f.last_sent == f.last_acked && f.pending_frame) {
        frame = FrameBody{f.pending_number, std::move(*f.pending_frame)};
        f.pending_frame.reset();
        f.last_sent = frame->number;
        f.sent_rung = f.pending_rung;
        f.sent_bytes = frame->bytes.size();
        f.sent_at = s.clock.now();  // the header leaves now: its acknowledgement times the round
      }
    }
    payloads.swap(f.outgoing);
  }
  for (const auto& p : payloads)
    if (auto r = send_line(link, line_for(s, p)); !r) return r;
  if (!frame) return {};
  const std::string header = line_for(s, std::string(session_wire::frame) + std::to_string(frame->number) +
                                             " " + std::to_string(frame->bytes.size()));
  if (header.size() > text_max) return invalid();
  if (auto r = link.queue_text(header); !r) return r;
  const std::span<const std::uint8_t> bytes(frame->bytes);
  for (std::size_t at = 0; at < bytes.size(); at += frame_chunk_size)
    if (auto r = link.queue_bytes(bytes.subspan(at, std::min(frame_chunk_size, bytes.size() - at))); !r)
      return r;
  return {};
}

namespace {

// A chunk takes half a second on a 0.5 Mbit/s link: input the viewer queues meanwhile leaves
// while the chunk still arrives, not after it, or its wait would count against the frame's input
// age on the other side. Once the chunk is all here, or when nothing more has come for a while
// (the receive then waits, under its own time-out, as it would have), it is read.
Status await_chunk(MessageLink& link, std::size_t due, const std::function<Status()>& meanwhile) {
  constexpr auto poll = std::chrono::milliseconds(5);
  constexpr int polls_without_bytes = 40;  // 200 ms; a 1500-byte packet takes 24 ms at 0.5 Mbit/s
  auto missing = link.still_to_arrive(due);
  std::size_t last_step = 0;  // bytes that came during the last poll
  // The rest due within about one more poll is waited for in the receive: a last sleep would
  // otherwise hold a frame that is all here, by half a poll on average, on every round.
  for (int idle = 0; missing && *missing > last_step && idle < polls_without_bytes; ++idle) {
    if (auto r = meanwhile(); !r) return r;
    std::this_thread::sleep_for(poll);
    const auto now_missing = link.still_to_arrive(due);
    last_step = now_missing && *now_missing < *missing ? *missing - *now_missing : 0;
    if (now_missing != missing) idle = -1;
    missing = now_missing;
  }
  return {};
}

}  // namespace

Result<FrameBody> read_frame_body(std::string_view header, MessageLink& link, Clock& clock,
                                  const std::function<Status()>& meanwhile) {
  const Instant start = clock.now();
  const auto blank = header.find(' ');
  if (blank == std::string_view::npos || blank == 0) return fail(ErrorKind::invalid_data);
  auto number = u64_parse_decimal(header.substr(0, blank));
  auto len = u64_parse_decimal(header.substr(blank + 1));
  if (!number || !len || *len < frame_size_min || *len > frame_size_max) return fail(ErrorKind::invalid_data);

  FrameBody body{*number, {}};
  const auto total = static_cast<std::size_t>(*len);
  body.bytes.reserve(total);
  while (body.bytes.size() < total) {
    const std::size_t due = std::min(total - body.bytes.size(), frame_chunk_size);
    if (meanwhile && !body.bytes.empty())
      if (auto r = meanwhile(); !r) return fail(r.error());
    if (meanwhile)
      if (auto r = await_chunk(link, due, meanwhile); !r) return fail(r.error());
    auto chunk = link.receive_bytes();
    if (!chunk) return fail(chunk.error());
    if (chunk->size() != due) return fail(ErrorKind::invalid_data);
    if (whole_seconds(start, clock.now()) > frame_read_limit_s) return fail(ErrorKind::invalid_data);
    body.bytes.insert(body.bytes.end(), chunk->begin(), chunk->end());
  }
  return body;
}

void open_screen_thread(ScreenDesk& desk, std::shared_ptr<ScreenSession> session) {
  if (desk.start_screen_thread(session) == ThreadStart::refused)
    close_screen(*session, screen_unavailable_reason(screen_unavailable_error));
}

Status handle_screen_payload(const std::shared_ptr<ScreenSession>& session, std::string_view payload,
                             MessageLink& link, ScreenDesk& desk, const std::function<Status()>& meanwhile) {
  ScreenSession& s = *session;
  if (payload == session_wire::screen_ok && !s.sharing && !s.closed()) {
    {
      std::scoped_lock l(Access::mu(s));
      auto& f = Access::f(s);
      if (f.active) return invalid();  // a second "OK"
      f.active = true;
      f.last_activity = s.clock.now();
    }
    open_screen_thread(desk, session);  // the viewer
    return {};
  }
  if (payload == session_wire::screen_end) {
    close_screen(s, screen_reason_remote_end);
    return {};
  }
  if (payload.starts_with(session_wire::frame)) {
    if (s.sharing) return invalid();  // frames only ever flow towards the viewer; nothing is read
    // Input queued while the frame arrives leaves at once: the other direction of the channel is
    // free, and what the technician does should not wait for a picture to finish.
    auto frame = read_frame_body(payload.substr(session_wire::tag_size), link, s.clock, [&]() -> Status {
      if (auto r = pump_screen(s, link); !r) return r;
      return meanwhile ? meanwhile() : Status{};
    });
    if (!frame) return fail(frame.error());
    return accept_frame(s, std::move(*frame));
  }
  if (!s.active() || s.closed()) return {};
  if (payload.size() < session_wire::tag_size) return invalid();
  const std::string_view rest = payload.substr(session_wire::tag_size);
  if (payload.starts_with(session_wire::frame_ack) && s.sharing) return accept_ack(s, rest);
  if (payload.starts_with(session_wire::input) && s.sharing && s.control) return accept_input(s, rest, desk);
  if (payload.starts_with(session_wire::input_count) && !s.sharing && s.control) return accept_count(s, rest);
  return invalid();
}

}  // namespace kv
