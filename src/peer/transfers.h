// Files and texts between the two computers of a session (transfer/): the commands that start
// one, the offers and asks of the other computer with the question to this computer's person,
// and the lines and chunks the session loop hands over and sends. One transfer at a time, in
// either direction; it never outlives its session.
//
// Lock order: the SessionStatus lock, then this object's own. Neither is held while the person is
// asked, a file is read through for its fingerprint, or the channel is waited on.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/u128.h"
#include "desk/person_desk.h"
#include "peer/session_status.h"
#include "screen/screen.h"
#include "transfer/file_seam.h"
#include "transfer/transfer.h"

namespace kv {

class Transfers {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  // `status`, `clock`, `desk` and `person` must outlive the object; `spawn` runs a function on a
  // thread its owner joins. Every question and the open dialog go to `person`.
  Transfers(SessionStatus& status, Clock& clock, Spawn spawn, transfer::TransferDesk& desk,
            PersonDesk& person)
      : status_(status), clock_(clock), spawn_(std::move(spawn)), desk_(&desk), person_(&person) {}
  void set_desk(transfer::TransferDesk& desk, PersonDesk& person) {
    desk_.store(&desk);
    person_.store(&person);
  }

  // A transfer command under the status lock (run_command); nothing for any other text.
  std::optional<std::string> command(SessionStatus::Guard& g, std::string_view text);

  // The session loop's side, all for session `session`:
  // "Q {request}" of the other computer for a transfer's kind (requests/file_offer.h, text_offer.h,
  // file_ask.h hand it on); under the status lock. False for a request that breaks the rules,
  // which ends the session.
  // `peer` names the other computer in the question ("da 10.0.0.2, riferimento a3f9-07c2").
  bool on_request(SessionStatus::Guard& g, u128 session, std::string_view request,
                  std::string_view peer = {});
  // "R {answer}" to this computer's pending transfer request (`word`); under the status lock.
  bool on_answer(SessionStatus::Guard& g, std::string_view word, std::string_view answer);
  // "T {rest}", without the status lock; a chunk's bytes are read from `link`. An error ends the
  // session.
  Status on_line(u128 session, std::string_view rest, MessageLink& link);
  // Sends what is due (lines, then chunks: fewer while a remote desktop shares the channel) and
  // checks the stall limits. Without the status lock.
  Status pump(u128 session, MessageLink& link, bool screen_open);
  // More chunks may go now (the window has room): the loop should not wait for input. While it is
  // full the loop waits for the receiver's GOT like any line.
  bool sending(u128 session);
  // The session has ended: whatever was under way ends, and nothing partial is kept.
  void session_ended(u128 session);

  // The status line: "IDLE", what is under way with its bytes, or how the last one ended.
  std::string status_text();

 private:
  struct Current {
    Current() {}  // user-provided: clang cannot build the default one inside this class yet
    u128 session = 0;
    u128 id = 0;  // the transfer's identity, 0 while a file is being prepared or asked for
    bool receiving = false;
    bool asking_file = false;  // this side asked for a file (ASK_FILE), or is picking one
    std::string name;          // the file's name (sending: its own; receiving: the escaped offer)
    std::uint64_t size = 0;
    std::optional<transfer::FileSender> sender;
    std::optional<transfer::Receiver> receiver;
    bool accepted = false;  // sending: the ACCEPTED arrived
    std::string from;       // receiving: who offers it, as its question says
  };
  struct Piece {
    std::string line;  // a whole session line
    std::vector<std::uint8_t> bytes;
  };

  void start_sending_file(u128 session, std::string path);
  void answer_offer(u128 session, u128 id);
  void answer_ask_file(u128 session);
  void finish_locked(SessionStatus::Guard* g, transfer::Ending e, std::string_view how);
  void queue_line(std::string line) { queue_.push_back({std::move(line), {}}); }

  SessionStatus& status_;
  Clock& clock_;
  Spawn spawn_;
  std::atomic<transfer::TransferDesk*> desk_;  // set once at start-up, read by the answer threads
  std::atomic<PersonDesk*> person_;            // likewise

  std::mutex mu_;
  std::optional<Current> cur_;      // guarded by mu_
  std::deque<Piece> queue_;         // guarded by mu_: lines (and a text's chunks) to send in order
  std::string last_;                // guarded by mu_: how the last transfer ended
  bool desktop_ = false;            // guarded by mu_: a remote desktop shared the channel at the last pump
  bool awaiting_offer_ = false;     // guarded by mu_: a file asked for was picked, its offer not yet here
  std::optional<u128> unanswered_;  // guarded by mu_: the offer of the other computer still owed its "R"
  // Sends the owed answer to offer `id`, once; clears request_in_progress with it.
  bool answer_once(SessionStatus::Guard& g, u128 id, std::string_view answer);
};

}  // namespace kv
