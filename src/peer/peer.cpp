#include "peer/peer.h"

#include <chrono>

#include "base/random.h"
#include "base/utf8.h"
#include "channel/session_wire.h"
#include "peer/session_journal.h"
#include "peer/session_loop.h"
#include "words/words.h"

namespace kv {

PeerNode::PeerNode(Desk& desk, Clock& clock, PhonePaired phone_paired, std::mutex* app_lock, Journal& journal)
    : desk_(desk),
      clock_(clock),
      phone_paired_(std::move(phone_paired)),
      app_lock_(app_lock),
      open_listener_([] { return open_direct_listener(); }),
      status_(clock, journal),
      transfers_(
          status_, clock_, [this](std::function<void()> fn) { spawn(std::move(fn)); },
          refusing_transfer_desk_, refusing_person_) {}

PeerNode::~PeerNode() {
  // Makes every session thread of this node find its identity stale and end.
  status_.reset_with_status(text_session_ended, ended_by_you);
  threads_.join_all();
}

std::string PeerNode::run_command(std::string_view text) {
  std::unique_lock<std::mutex> app;
  if (app_lock_) app = std::unique_lock<std::mutex>(*app_lock_);
  // While a phone is paired the phone drives this computer; only STOP stays allowed.
  if (text != words::stop && phone_paired_ && phone_paired_()) return std::string(words::busy);

  auto g = status_.lock();
  g.housekeeping();
  SessionFields& f = *g;

  if (text == words::stop) {
    g.reset_with_status(text_session_ended, ended_by_you);
    return std::string(words::closed);
  }
  if (auto reply = transfers_.command(g, text)) return *reply;
  if (text == words::view || text == words::control) {
    if (!f.connected) return std::string(words::offline);
    if (f.request_in_progress || f.pending_request || f.screen) return std::string(words::busy);
    const u128 screen_id = random_u128();
    f.last_result.reset();
    f.screen = new_screen_session(screen_id, false, text == words::control, clock_);
    f.outbox.push_back(
        screen_line(screen_id, text == words::control ? session_wire::ask_control : session_wire::ask_view));
    f.screen_start_logged = false;
    g.journal(request_sent_event(text));
    return std::string(words::pending);
  }
  if (is_request_word(text)) {
    if (f.screen) return std::string(words::busy);
    if (!f.connected) return std::string(words::offline);
    if (f.pending_request) return std::string(words::busy);
    f.last_result.reset();
    f.pending_request = TimedText{std::string(text), g.now()};
    f.outbox.push_back(std::string(session_wire::request) + std::string(text));
    g.journal(request_sent_event(text));
    return std::string(words::pending);
  }
  if (text == words::result) {
    if (f.pending_request) return std::string(words::pending);
    if (f.last_result) return f.last_result->text;
    return std::string(f.connected ? words::connected : words::idle);
  }
  if (text == words::end_screen) {
    // The session loop sends the end line and drops the record on its next pass.
    if (f.screen) close_screen(*f.screen, screen_reason_local_end);
    return std::string(words::closed);
  }
  if (text == words::screen_status) {
    if (f.screen) return screen_status_text(*f.screen);
    return f.mode_line.value_or(std::string());
  }
  return attempt_command(g, text);
}

std::string PeerNode::attempt_command(SessionStatus::Guard& g, std::string_view text) {
  SessionFields& f = *g;
  if (f.attempt_active) return std::string(words::busy);
  Attempt attempt;
  attempt.id = random_u128();
  std::string reply;

  const bool relay = text == words::invite && default_relay_endpoint().has_value();
  if (relay) {
    attempt.invite = new_relay_invite();
    attempt.creating_side = true;
    reply = format_invite(attempt.invite);
    f.invite_text = reply;
  } else if (text == words::invite || text == words::direct) {
    auto listener = open_listener_();
    if (!listener) return std::string(words::no_route);
    attempt.invite = new_direct_invite(listener->addr.ip, listener->addr.port);
    attempt.listener = std::move(*listener);
    attempt.creating_side = true;
    reply = format_invite(attempt.invite);
    f.invite_text = reply;
  } else if (text.starts_with(words::join)) {
    const std::string_view rest = text.substr(words::join.size());
    // KV3- is a form this program does not speak; it is refused before parsing.
    if (trim_ascii(rest).starts_with("KV3-")) return std::string(words::invalid);
    auto invite = parse_invite(rest);
    if (!invite) return std::string(words::invalid);
    attempt.invite = *invite;
    reply = words::connecting;
  } else {
    return std::string(words::invalid);
  }

  f.current_id = attempt.id;
  f.attempt_active = true;
  f.journal_number = attempt.journal_number = ++f.attempts;
  if (attempt.creating_side)
    g.journal_opening(invite_made_event(relay));
  else
    g.journal_opening(joining_event(attempt.invite.relay_room.has_value(), attempt.invite.addr));
  f.mode_line = std::string(f.invite_text.empty() ? text_connecting : text_invite_made);
  // The runner's first look at the status waits for this command to release the lock.
  start_attempt(std::move(attempt));
  return reply;
}

void PeerNode::start_attempt(Attempt attempt) {
  // std::function needs a copyable callable; the listener is moved in through a shared holder.
  auto holder = std::make_shared<Attempt>(std::move(attempt));
  {
    std::scoped_lock l(runners_mu_);
    ++runners_;
  }
  spawn([this, holder] {
    run_attempt(std::move(*holder));
    std::scoped_lock l(runners_mu_);
    --runners_;
    runners_done_.notify_all();
  });
}

void PeerNode::end_before_exit(Millis wait) {
  status_.reset_with_status(text_session_ended, ended_by_exit);
  // The runner finds its attempt ended at its next pass and closes the channel; the process
  // ending first would leave the other computer to find the link dropped.
  std::unique_lock l(runners_mu_);
  runners_done_.wait_for(l, wait, [this] { return runners_ == 0; });
}

void PeerNode::run_attempt(Attempt a) {
  const u128 id = a.id;
  const Instant start = clock_.now();
  const Instant deadline =
      start + std::chrono::seconds(a.creating_side ? creating_attempt_s : joining_attempt_s);
  const StillCurrent current = [this, id] { return status_.is_current_attempt(id); };

  const bool relay = a.invite.relay_room.has_value();
  auto channel = [&]() -> Result<SecureChannel> {
    if (relay) return meet_on_relay(a.invite, RelayAttempt{a.creating_side, deadline}, current, clock_);
    if (a.listener)
      return wait_direct(
          std::move(a.listener->listener), a.invite, current,
          [this](std::function<void()> fn) { spawn(std::move(fn)); }, clock_);
    return connect_direct(a.invite);
  }();

  std::string_view closing = text_attempt_failed;
  std::string ending;
  if (channel) {
    const LoopEnd outcome =
        run_session_loop(*this, id, *channel, relay ? Route::relay : Route::direct, start);
    closing = is_ordinary_end(outcome) ? text_session_ended : text_link_closed;
    ending = loop_end_text(outcome);
  } else {
    ending = attempt_failed_text(channel.error(), relay, a.creating_side);
  }
  auto g = status_.lock();
  // A runner whose attempt was replaced (STOP, a new command) leaves the panel alone.
  if (g->current_id == id) g.reset_with_status(closing, ending);
}

}  // namespace kv
