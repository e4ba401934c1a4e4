#include "peer/session_status.h"

#include "peer/session_journal.h"

namespace kv {

void SessionStatus::Guard::housekeeping() {
  SessionFields& f = s_->f_;
  const Instant now = s_->clock_.now();
  if (f.last_result && whole_seconds(f.last_result->at, now) > result_display_s) f.last_result.reset();
  if (f.pending_request && whole_seconds(f.pending_request->at, now) > request_timeout_s)
    reset_with_status(text_request_timeout, ended_no_answer);
}

void SessionStatus::Guard::journal(std::string_view what) { s_->f_.journal_lines.line(s_->journal_, what); }

void SessionStatus::Guard::journal_opening(std::string_view what) {
  s_->f_.journal_lines.open(s_->journal_, session_event(s_->f_.journal_number, ""), what);
}

void SessionStatus::Guard::journal_repeatable(std::string_view what) {
  s_->f_.journal_lines.repeatable(s_->journal_, what);
}

void SessionStatus::Guard::journal_closing(std::string_view what) {
  s_->f_.journal_lines.closing(s_->journal_, what);
}

void SessionStatus::Guard::reset_with_status(std::string_view text, std::string_view ending) {
  SessionFields& f = s_->f_;
  // The screen session's lock comes after ours, as everywhere.
  if (f.screen) close_screen(*f.screen, text);
  if (f.attempt_active) {
    if (f.pending_request) journal_closing(unanswered_event(f.pending_request->text));
    if (f.screen) journal_closing(screen_ended_event(*f.screen, f.screen_start_logged));
    std::optional<std::int64_t> lasted;
    if (f.connected_at) lasted = whole_seconds(*f.connected_at, s_->clock_.now());
    journal_closing(session_ended_event(ending.empty() ? text : ending, lasted));
  }
  f.screen_start_logged = false;
  f.screen.reset();
  f.current_id = 0;
  f.invite_text.clear();
  f.mode_line = std::string(text);
  f.pending_request.reset();
  f.last_result.reset();
  f.outbox.clear();
  f.attempt_active = false;
  f.connected = false;
  f.connected_at.reset();
  f.request_in_progress = false;
}

SessionDisplay SessionStatus::Guard::display() {
  housekeeping();
  const SessionFields& f = s_->f_;
  SessionDisplay d{f.invite_text, {}};
  if (f.screen)
    d.status_line = screen_status_text(*f.screen);
  else if (f.pending_request)
    d.status_line = text_waiting_answer;
  else if (f.last_result)
    d.status_line = f.last_result->text;
  else if (f.mode_line)
    d.status_line = *f.mode_line;
  else
    d.status_line = text_ready;
  return d;
}

}  // namespace kv
