// One computer's side of the assistance session: the session controller (command words from the
// panel and from local control), the runner that connects one attempt and runs the session loop,
// and the threads that answer the other computer's requests. The GUI process makes exactly one;
// tests make two in one process, each with its own status, desk and clock.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/u128.h"
#include "channel/invite.h"
#include "channel/rendezvous.h"
#include "desk/desk.h"
#include "peer/session_status.h"
#include "peer/thread_group.h"
#include "peer/transfers.h"

namespace kv {

constexpr std::string_view text_invite_made = "Invito valido 3 minuti · condividilo solo con il tecnico";
constexpr std::string_view text_connecting = "Connessione in corso…";
constexpr std::string_view text_session_ended = "Sessione terminata";
constexpr std::string_view text_link_closed = "Collegamento chiuso";
constexpr std::string_view text_attempt_failed = "Invito scaduto, errato o indirizzo non raggiungibile";

constexpr std::int64_t creating_attempt_s = 180;  // the invite's lifetime
constexpr std::int64_t joining_attempt_s = 20;

// What the runner of one attempt is given.
struct Attempt {
  u128 id = 0;
  std::uint64_t journal_number = 0;  // the attempt's number in the journal
  InviteCode invite;
  std::optional<DirectListener> listener;  // the creating side of a direct invite
  bool creating_side = false;              // INVITE and DIRECT; false for a join
};

class PeerNode {
 public:
  using PhonePaired = std::function<bool()>;
  using ListenerOpener = std::function<Result<DirectListener>()>;

  // `phone_paired` is asked under `app_lock` (the AppState lock, taken before the status lock);
  // empty means no phone can pair. `desk`, `clock` and `journal` (which gets the sessions' events)
  // must outlive the node.
  PeerNode(Desk& desk, Clock& clock, PhonePaired phone_paired = {}, std::mutex* app_lock = nullptr,
           Journal& journal = null_journal());
  PeerNode(const PeerNode&) = delete;
  PeerNode& operator=(const PeerNode&) = delete;
  // Ends the current session and waits for every thread of the node, answer threads included:
  // a question still open on the desk keeps it waiting until the desk answers.
  ~PeerNode();

  // A command word from the panel or from local control; the reply at once. Never waits on the
  // network or the user.
  std::string run_command(std::string_view text);

  SessionStatus& status() { return status_; }
  Desk& desk() { return desk_; }
  Transfers& transfers() { return transfers_; }
  // Where transfers of files and texts save and read, and whom they ask; until set, every offer
  // is refused unasked. Both must outlive the node.
  void set_transfer_desk(transfer::TransferDesk& desk, PersonDesk& person) {
    transfers_.set_desk(desk, person);
  }
  Clock& clock() { return clock_; }

  // The program is about to end: the current session ends (its journal says so) and its channel
  // is closed, waited for at most `wait`, so that the other computer sees it closed.
  void end_before_exit(Millis wait);

  // Runs `fn` on a thread owned by this node.
  void spawn(std::function<void()> fn) { threads_.start(std::move(fn)); }
  std::size_t threads_running() { return threads_.running(); }

  // Where DIRECT listens. The default finds the default route's address (open_direct_listener);
  // tests listen on loopback instead.
  void set_listener_opener_for_tests(ListenerOpener opener) { open_listener_ = std::move(opener); }

 private:
  std::string attempt_command(SessionStatus::Guard& g, std::string_view text);
  void start_attempt(Attempt attempt);
  void run_attempt(Attempt attempt);

  Desk& desk_;
  Clock& clock_;
  PhonePaired phone_paired_;
  std::mutex* app_lock_;
  ListenerOpener open_listener_;  // set before use; read by run_command under the status lock
  SessionStatus status_;
  transfer::RefusingTransferDesk refusing_transfer_desk_;
  RefusingDesk refusing_person_;
  Transfers transfers_;
  std::mutex runners_mu_;  // a leaf lock
  std::condition_variable runners_done_;
  int runners_ = 0;      // attempts whose runner has not finished; runners_mu_
  ThreadGroup threads_;  // declared last: joined before the rest goes away
};

}  // namespace kv
