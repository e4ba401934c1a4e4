// The journal lines of an assistance session, on both computers: the session opened and how it
// ended, each request made or received with its answer, and what left the computer (its kind and
// size, never its content). Every line begins "sessione {n}", n counting this program's attempts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/journal_file.h"
#include "base/net.h"
#include "peer/session_loop.h"
#include "peer/session_status.h"
#include "screen/screen.h"

namespace kv {

// "sessione {n} · {what}".
std::string session_event(std::uint64_t n, std::string_view what);

// What a request word asks for, in words: a kind of the request table, or VIEW and CONTROL for the
// desktop.
std::string_view request_kind(std::string_view word);

// The answer to a request as sent or received: "{kind}: {label}" for an answer word ("no",
// "scaduta", "non disponibile"...), or "{kind}: sì · {the names of the parts it carries} · {n}
// byte" for a reply that carries something (never its values).
std::string answer_event(std::string_view word, std::string_view reply);

// A request's life in the journal, as the session controller and loop write it: "Richiesta
// inviata · {kind}" on the asking side, "Richiesta ricevuta · {kind}" on the answering side, then
// the answer sent or received (answer_event), or why there was none.
std::string request_sent_event(std::string_view word);
std::string request_received_event(std::string_view word);
std::string answer_sent_event(std::string_view word, std::string_view reply);
std::string answer_received_event(std::string_view word, std::string_view reply);
// Refused at once, without asking, because the desktop or another request is open: one line,
// "Richiesta rifiutata · {kind}: occupato…", that the session folds when it comes again and again.
std::string busy_answer_event(std::string_view word);
// The person answered after the session ended: nothing is sent.
std::string answer_dropped_event(std::string_view word);
// The request still waited for its answer when the session ended.
std::string unanswered_event(std::string_view word);
// What the other computer sent that breaks the protocol; its text through escape_peer_text, or, for
// an answer (a malformed summary may still be one), only its size.
std::string invalid_line_event(std::string_view line);
std::string invalid_request_event(std::string_view word);
std::string invalid_answer_event(std::string_view word, std::size_t size);

// "Invito creato · via relay · valido 3 minuti" and its direct form, and a join.
std::string invite_made_event(bool relay);
std::string joining_event(bool relay, const SocketAddrV4& addr);
// "Sessione aperta · diretta con {addr}" or "· via relay {addr}" (the other side as this computer
// sees it), then " · riferimento {reference}".
std::string session_opened_event(bool relay, const SocketAddrV4& seen, std::string_view reference);
// "a3f9-07c2": eight hex digits derived from the channel's handshake hash, the same on both
// computers of one session, so that two people can match their journals on the phone.
std::string session_reference(std::span<const std::uint8_t, 32> handshake_hash);
// Who ended a session and why, as its end line says it.
constexpr std::string_view ended_by_you = "chiusa da te";
constexpr std::string_view ended_by_exit = "chiusa da te all’uscita dal programma";
constexpr std::string_view ended_no_answer = "nessuna risposta alla richiesta in 5 minuti";
// Why a session loop ended, in those words.
std::string_view loop_end_text(LoopEnd e);
// Why an attempt never opened a session: the invite expired, the other side or the relay could
// not be reached, or the keys did not match.
std::string_view attempt_failed_text(const Error& e, bool relay, bool creating_side);

// "Fine della sessione · {why}", with " · durata {m} min {ss} s" (or "{s} s") when it had opened.
std::string session_ended_event(std::string_view why, std::optional<std::int64_t> lasted_s = std::nullopt);

// What the journal holds of earlier runs of the program: the highest session number, and each
// session that has lines but no end line (the program was killed, crashed or lost its power
// before it could write one) with the time of its last line.
struct JournalRecall {
  struct Open {
    std::uint64_t number = 0;
    std::string last_seen;
  };
  std::uint64_t last_number = 0;
  std::vector<Open> open;
};
JournalRecall recall_sessions(std::string_view journal_text);
// The end line written for such a session at the next start.
std::string cut_off_event(std::string_view last_seen);

// At the start of the one instance that keeps `journal`: each session an earlier run left without
// an end line gets its cut-off line, and `status` numbers its sessions on from the journal's last.
void close_cut_off_sessions(FileJournal& journal, SessionStatus& status);

// The desktop's start (its mode, and on the sharing side the monitor) and its end with the frames
// and inputs counted and why it ended; or, when it never started, the answer it had.
std::string screen_started_event(ScreenSession& s);
std::string screen_ended_event(ScreenSession& s, bool started);

}  // namespace kv
