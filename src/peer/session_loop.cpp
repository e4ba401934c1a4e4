#include "peer/session_loop.h"

#include <memory>
#include <string>

#include "channel/session_wire.h"
#include "peer/peer.h"
#include "peer/session_journal.h"
#include "peer/transfers.h"
#include "requests/requests.h"
#include "screen/screen.h"
#include "words/words.h"

namespace kv {

namespace {

bool nothing_arrived(const Error& e) {
  return e.kind == ErrorKind::would_block || e.kind == ErrorKind::timed_out;
}

// The session's transfers, bound to the session and the line the loop is on under the status lock:
// where a request kind that goes on past its answer hands its exchange.
class SessionExchange final : public RequestExchange {
 public:
  SessionExchange(Transfers& transfers, SessionStatus::Guard& g, u128 session, std::string_view peer)
      : transfers_(transfers), g_(g), session_(session), peer_(peer) {}
  bool offered(std::string_view request) override {
    return transfers_.on_request(g_, session_, request, peer_);
  }
  bool asked_for_file() override {
    return transfers_.on_request(g_, session_, transfer::wire::ask_file, peer_);
  }
  bool answered(std::string_view word, std::string_view answer) override {
    return transfers_.on_answer(g_, word, answer);
  }

 private:
  Transfers& transfers_;
  SessionStatus::Guard& g_;
  u128 session_;
  std::string_view peer_;
};

// One request of the other computer, on its own thread.
void answer_on_thread(PeerNode& node, u128 id, std::uint64_t number, const RequestKind& kind) {
  const std::string_view word = kind.word;
  const std::string reply =
      answer_request(kind, node.desk(), [&node, id] { return node.status().is_current_connected(id); });
  auto g = node.status().lock();
  if (g->current_id != id) {
    // The session ended while the user was asked: the answer is dropped.
    node.status().journal().record(session_event(number, answer_dropped_event(word)));
    return;
  }
  g->request_in_progress = false;
  g->outbox.push_back(std::string(session_wire::answer) + reply);
  g.journal(answer_sent_event(word, reply));
}

class SessionLoop {
 public:
  SessionLoop(PeerNode& node, u128 id, SecureChannel& channel, Instant started_at)
      : node_(node),
        status_(node.status()),
        clock_(node.clock()),
        id_(id),
        channel_(channel),
        link_(channel),
        started_at_(started_at) {
    // The viewer's acknowledgements and input wake the loop's read wait, so they leave at once
    // rather than up to 15 ms later on every round. Without a waker they leave after the wait.
    if (auto w = Waker::open()) waker_ = std::make_shared<Waker>(std::move(*w));
  }
  ~SessionLoop() {
    if (hooked_) set_queue_listener(*hooked_, {});
  }

  LoopEnd run(Route route) {
    {
      auto g = status_.lock();
      if (g->current_id == id_) {
        g->invite_text.clear();
        g->connected = true;
        g->connected_at = clock_.now();
        g->mode_line = std::string(route == Route::relay ? text_relay_session : text_direct_session);
        number_ = g->journal_number;
        const auto seen = channel_.stream().peer_addr();
        g.journal(session_opened_event(route == Route::relay, seen.value_or(SocketAddrV4{}),
                                       session_reference(channel_.handshake_hash())));
        // Who offers a file or text, as its question names the other computer.
        peer_ = (route == Route::relay ? std::string("via relay")
                                       : "da " + seen.value_or(SocketAddrV4{}).ip_string()) +
                ", riferimento " + session_reference(channel_.handshake_hash());
      }
    }
    last_received_ = last_ping_ = clock_.now();
    for (;;) {
      auto more = pass();
      if (!more) {
        const ErrorKind k = more.error().kind;
        if (k == ErrorKind::end_of_input) return LoopEnd::closed_by_other;
        return k == ErrorKind::invalid_data ? LoopEnd::invalid_line : LoopEnd::link_failed;
      }
      if (!*more) return end_;
    }
  }

 private:
  Status send_line(std::string_view line) {
    if (line.size() > text_max) return fail(ErrorKind::invalid_data);
    return channel_.send_text(line);
  }

  bool stop(LoopEnd why) {
    end_ = why;
    return false;
  }

  // One pass of the loop; false when the session has ended normally (end_ says why).
  Result<bool> pass() {
    const Instant now = clock_.now();
    if (!status_.is_current_attempt(id_)) return stop(LoopEnd::replaced);
    if (whole_seconds(started_at_, now) > session_limit_s) return stop(LoopEnd::time_limit);
    if (whole_seconds(last_received_, now) > silence_limit_s) return stop(LoopEnd::silence);

    // While a frame is still leaving (its chunks queued on the channel, a second and more on a slow
    // line) nothing else is sent: its chunks must follow its header back to back. The loop then
    // only writes what the socket takes and reads what arrives, so input is injected on arrival.
    const bool leaving = channel_.unsent() > 0;
    std::optional<std::string> line;
    {
      auto g = status_.lock();
      g.housekeeping();
      if (!leaving && !g->outbox.empty()) {
        line = std::move(g->outbox.front());
        g->outbox.pop_front();
      }
    }
    bool screen_live = true;
    if (!leaving) {
      if (line)
        if (auto r = send_line(*line); !r) return fail(r.error());
      auto live = screen_step();
      if (!live) return fail(live.error());
      screen_live = *live;
      if (auto r = node_.transfers().pump(id_, link_, screen_live); !r) return fail(r.error());
      if (whole_seconds(last_ping_, clock_.now()) > ping_interval_s) {
        if (auto r = send_line(session_wire::ping); !r) return fail(r.error());
        last_ping_ = clock_.now();
      }
    }

    // A file's chunks go out as fast as the link takes them: no wait while more are due.
    const Millis wait = !leaving && node_.transfers().sending(id_) ? Millis{0}
                        : screen_live                              ? wait_with_screen
                                                                   : wait_idle;
    auto ready = channel_.wait_ready(wait, waker_.get());
    if (!ready) {
      if (nothing_arrived(ready.error())) return true;
      return fail(ready.error());
    }
    // Also when the socket took nothing: a frame whose bytes stopped moving for 4 s fails the link.
    if (channel_.unsent() > 0)
      if (auto r = channel_.flush_some(); !r) return fail(r.error());
    if (!ready->readable) return true;

    auto text = channel_.receive_text();
    if (!text) return fail(text.error());
    last_received_ = clock_.now();
    if (*text == session_wire::ping) return true;
    return dispatch(*text);
  }

  // The current screen session's turn: time-out, closing (the end line, its last status as mode
  // line), or sending what it has queued and its next frame. True while a screen session remains.
  Result<bool> screen_step() {
    std::shared_ptr<ScreenSession> screen;
    {
      auto g = status_.lock();
      screen = g->screen;
      // The start is written once, at the first pass that finds the desktop active.
      if (screen && !g->screen_start_logged && !screen->closed() && screen->active()) {
        g->screen_start_logged = true;
        g.journal(screen_started_event(*screen));
      }
    }
    if (!screen) return false;
    if (screen != hooked_ && waker_) {
      if (hooked_) set_queue_listener(*hooked_, {});
      set_queue_listener(*screen, [w = waker_] { w->wake(); });
      hooked_ = screen;
    }
    if (screen_timed_out(*screen)) close_screen(*screen, screen_reason_timed_out);
    if (!screen->closed()) {
      if (auto r = pump_screen(*screen, link_); !r) return fail(r.error());
      return true;
    }
    if (auto r = send_line(screen_line(screen->id, session_wire::screen_end)); !r) return fail(r.error());
    if (hooked_ == screen) {
      set_queue_listener(*screen, {});
      hooked_.reset();
    }
    auto g = status_.lock();
    if (g->screen == screen) {
      g->mode_line = screen_status_text(*screen);
      g.journal_closing(screen_ended_event(*screen, g->screen_start_logged));
      g->screen.reset();
      g->screen_start_logged = false;
    }
    return false;
  }

  // A received line other than PING. False when the session is no longer current.
  Result<bool> dispatch(std::string_view line) {
    // Work that reads the channel further is done after the status lock is released.
    std::shared_ptr<ScreenSession> target;
    std::shared_ptr<ScreenSession> shared;  // a new sharing session, its thread still to start
    std::string_view payload;
    bool discard_frame = false;
    bool transfer_line = false;
    {
      auto g = status_.lock();
      if (!g.is_current_attempt(id_)) return false;
      if (line.starts_with(session_wire::desktop)) {
        auto d = parse_screen_line(line.substr(session_wire::tag_size));
        if (!d) return fail(ErrorKind::invalid_data);
        if (d->payload == session_wire::ask_view || d->payload == session_wire::ask_control) {
          shared = screen_request(g, d->id, d->payload == session_wire::ask_control);
          if (!shared) return true;
        } else {
          payload = d->payload;
          if (g->screen && g->screen->id == d->id)
            target = g->screen;
          else
            discard_frame =
                payload.starts_with(session_wire::frame);  // anything else for an unknown session is ignored
        }
      } else if (line.starts_with(session_wire::request)) {
        return request(g, line.substr(session_wire::tag_size));
      } else if (line.starts_with(session_wire::answer)) {
        return answer(g, line.substr(session_wire::tag_size));
      } else if (line.starts_with(transfer::wire::transfer)) {
        transfer_line = true;  // its chunk is read once the lock is released
      } else {
        g.journal(invalid_line_event(line));
        return fail(ErrorKind::invalid_data);
      }
    }
    if (transfer_line) {
      if (auto r = node_.transfers().on_line(id_, line.substr(transfer::wire::transfer.size()), link_); !r)
        return fail(r.error());
    } else if (shared) {
      open_screen_thread(node_.desk(), std::move(shared));  // consent, monitor choice, banner
    } else if (target) {
      // A file's chunks (within their window) and its confirmations go out while a frame
      // arrives, as the viewer's input does: the other direction is free meanwhile.
      const auto transfers = [this] { return node_.transfers().pump(id_, link_, true); };
      if (auto r = handle_screen_payload(target, payload, link_, node_.desk(), transfers); !r)
        return fail(r.error());
    } else if (discard_frame) {
      // Read what the header announces so the stream stays in step, and drop it.
      if (auto r = read_frame_body(payload.substr(session_wire::tag_size), link_, clock_); !r)
        return fail(r.error());
    }
    return true;
  }

  // "D {id} ASK VIEW" or "D {id} ASK CONTROL" from the technician. Refused with the end line while
  // a screen session or a request is open; otherwise the new sharing session, which replaces any
  // older one and whose thread the caller starts once the lock is released.
  std::shared_ptr<ScreenSession> screen_request(SessionStatus::Guard& g, u128 screen_id, bool control) {
    const std::string_view word = control ? words::control : words::view;
    if (g->screen || g->pending_request || g->request_in_progress) {
      g->outbox.push_back(screen_line(screen_id, session_wire::screen_end));
      // One line, folded when the other computer sends it again and again.
      g.journal_repeatable(busy_answer_event(word));
      return nullptr;
    }
    g.journal(request_received_event(word));
    auto screen = new_screen_session(screen_id, true, control, clock_);
    g->screen = screen;
    g->screen_start_logged = false;
    g->last_result.reset();
    return screen;
  }

  // "Q {word}" from the technician, or "Q {word} {arguments}" of a kind that hands its exchange on.
  Result<bool> request(SessionStatus::Guard& g, std::string_view word) {
    const RequestKind* kind = find_request_kind_of_line(word);
    if (kind && kind->hand_on) {
      SessionExchange exchange(node_.transfers(), g, id_, peer_);
      if (!kind->hand_on(exchange, word)) return fail(ErrorKind::invalid_data);
      return true;
    }
    if (!kind) {
      g.journal(invalid_request_event(word));
      return fail(ErrorKind::invalid_data);
    }
    // The technician's controller never sends a second request before the first is answered.
    if (g->request_in_progress) {
      g.journal(request_received_event(word));
      return fail(ErrorKind::invalid_data);
    }
    if (g->screen) {
      g->outbox.push_back(std::string(session_wire::answer) + std::string(words::denied));
      g.journal_repeatable(busy_answer_event(word));
      return true;
    }
    g.journal(request_received_event(word));
    g->request_in_progress = true;
    PeerNode& node = node_;
    const u128 id = id_;
    const std::uint64_t number = number_;
    node_.spawn([&node, id, number, kind] { answer_on_thread(node, id, number, *kind); });
    return true;
  }

  // "R {answer}" to the request this computer sent.
  Result<bool> answer(SessionStatus::Guard& g, std::string_view text) {
    if (!g->pending_request) return fail(ErrorKind::invalid_data);
    const std::string word = std::move(g->pending_request->text);
    g->pending_request.reset();
    if (const RequestKind* kind = find_request_kind(word); kind && kind->hand_on) {
      SessionExchange exchange(node_.transfers(), g, id_, peer_);
      if (!exchange.answered(word, text)) return fail(ErrorKind::invalid_data);
      return true;
    }
    auto result = judge_answer(word, text);
    if (!result) {
      // Not its content: a malformed summary may still be one.
      g.journal(invalid_answer_event(word, text.size()));
      return fail(ErrorKind::invalid_data);
    }
    g.journal(answer_received_event(word, text));
    g->last_result = TimedText{std::move(*result), g.now()};
    return true;
  }

  PeerNode& node_;
  SessionStatus& status_;
  Clock& clock_;
  const u128 id_;
  SecureChannel& channel_;
  SecureChannelLink link_;
  const Instant started_at_;
  std::uint64_t number_ = 0;  // the session's number in the journal
  Instant last_received_{};
  Instant last_ping_{};
  std::string peer_;  // the other computer as a question names it
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<ScreenSession> hooked_;  // the screen session whose queue wakes this loop
  LoopEnd end_ = LoopEnd::replaced;
};

}  // namespace

std::optional<ScreenLine> parse_screen_line(std::string_view rest) {
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto id = u128_parse_decimal(rest.substr(0, blank));
  if (!id) return std::nullopt;
  return ScreenLine{*id, rest.substr(blank + 1)};
}

std::string screen_line(u128 id, std::string_view payload) {
  return std::string(session_wire::desktop) + u128_to_decimal(id) + " " + std::string(payload);
}

LoopEnd run_session_loop(PeerNode& node, u128 id, SecureChannel& channel, Route route, Instant started_at) {
  SessionLoop loop(node, id, channel, started_at);
  const LoopEnd outcome = loop.run(route);
  channel.close();
  node.transfers().session_ended(id);  // nothing partial is kept
  return outcome;
}

}  // namespace kv
