// SessionStatus: the record of the current assistance session (which one is current, what the panel
// shows, the request waiting for the other computer, the last answer, the lines to send, the
// screen session) behind one lock. Lock order: AppState, then this, then a ScreenSession.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/journal.h"
#include "base/journal_budget.h"
#include "base/u128.h"
#include "screen/screen.h"

namespace kv {

constexpr std::string_view text_ready = "Pronto · crea o incolla un invito";
constexpr std::string_view text_waiting_answer = "In attesa di consenso o risposta…";
constexpr std::string_view text_request_timeout = "Timeout · verifica l’esito sul dispositivo";

constexpr std::int64_t result_display_s = 59;    // a result older than this is dropped
constexpr std::int64_t request_timeout_s = 304;  // a request waiting longer resets the session

struct TimedText {
  std::string text;
  Instant at{};
};

struct SessionDisplay {
  std::string invite_text;
  std::string status_line;
  bool operator==(const SessionDisplay&) const = default;
};

// Every field is guarded by SessionStatus::mu_ and reachable only through SessionStatus::Guard.
struct SessionFields {
  u128 current_id = 0;                       // identity of the current attempt; 0 when idle
  std::deque<std::string> outbox;            // lines for the other computer, oldest first
  std::string invite_text;                   // the panel's invite field; empty: nothing to show
  std::optional<std::string> mode_line;      // status line when nothing more specific applies
  std::optional<TimedText> last_result;      // last answer from the other computer, with its arrival
  std::optional<TimedText> pending_request;  // request word waiting for an answer, with its sending
  std::shared_ptr<ScreenSession> screen;     // the current remote-desktop session
  bool attempt_active = false;               // from the start of an attempt until the reset
  bool connected = false;                    // the current session's channel is open
  std::optional<Instant> connected_at;       // when the current session's channel opened
  bool request_in_progress = false;          // this computer is answering a request of the other
  std::uint64_t attempts = 0;                // attempts made so far; the journal's session numbers
  std::uint64_t journal_number = 0;          // the current attempt's number in the journal
  bool screen_start_logged = false;          // the journal has the current desktop's start
  SessionLines journal_lines;                // the current attempt's lines, bounded and folded
};

class SessionStatus {
 public:
  // `journal` gets the sessions' events and must outlive the record.
  explicit SessionStatus(Clock& clock, Journal& journal = null_journal())
      : clock_(clock), journal_(journal) {}
  SessionStatus(const SessionStatus&) = delete;
  SessionStatus& operator=(const SessionStatus&) = delete;

  // Holds the lock for its lifetime. Keep it in a small scope; never wait on the network or the
  // user while holding it.
  class Guard {
   public:
    SessionFields* operator->() { return &s_->f_; }
    SessionFields& operator*() { return s_->f_; }
    Instant now() { return s_->clock_.now(); }
    // A line of the current attempt ("sessione {n} · {what}"). Writing it never fails; a session
    // that has spent its share of the journal writes only the lines that end it.
    void journal(std::string_view what);
    // The attempt's first line.
    void journal_opening(std::string_view what);
    // A refusal the other computer can repeat at will: folded into one line with a count.
    void journal_repeatable(std::string_view what);
    // A line that ends the attempt or its desktop: it always has room.
    void journal_closing(std::string_view what);

    // Drops a result older than 59 s; resets the session when a request has waited over 304 s.
    void housekeeping();
    // Ends the current session's visible state; `text` becomes the mode line. The journal gets
    // a request left unanswered, the desktop still open and how the attempt ended: `ending` (who
    // ended it and why), or `text` when there is none, with how long the session lasted.
    void reset_with_status(std::string_view text, std::string_view ending = {});
    // Housekeeping, then (invite text, status line).
    SessionDisplay display();
    bool is_current_connected(u128 id) const { return id == s_->f_.current_id && s_->f_.connected; }
    bool is_current_attempt(u128 id) const { return id == s_->f_.current_id && s_->f_.attempt_active; }

   private:
    friend class SessionStatus;
    explicit Guard(SessionStatus& s) : lock_(s.mu_), s_(&s) {}
    std::unique_lock<std::mutex> lock_;
    SessionStatus* s_;
  };

  Guard lock() { return Guard(*this); }

  // Each of these takes the lock briefly.
  SessionDisplay session_display() { return lock().display(); }
  bool session_attempt_active() { return lock()->attempt_active; }
  bool is_current_connected(u128 id) { return lock().is_current_connected(id); }
  bool is_current_attempt(u128 id) { return lock().is_current_attempt(id); }
  void reset_with_status(std::string_view text, std::string_view ending = {}) {
    lock().reset_with_status(text, ending);
  }

  Clock& clock() { return clock_; }
  Journal& journal() { return journal_; }

 private:
  Clock& clock_;
  Journal& journal_;
  std::mutex mu_;
  SessionFields f_;  // guarded by mu_
};

}  // namespace kv
