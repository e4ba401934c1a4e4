// The journal lines of an assistance session, on both computers: the session opened and how it
// ended, each request made or received with its answer, and what left the computer (its kind and
// size, never its content). Every line begins "sessione {n}", n counting this program's attempts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net.h"
#include "screen/screen.h"

namespace kv {

// "sessione {n} · {what}".
std::string session_event(std::uint64_t n, std::string_view what);

// What a request word asks for, in words: a kind of the request table, or VIEW and CONTROL for the
// desktop.
std::string_view request_kind(std::string_view word);

// The answer to a request as sent or received: "{kind}: {label}", the answer word in brackets
// when the answer is one of the protocol's words, then the bytes that left or arrived when it
// carried something. The label is "sì", "no", "scaduta" or "non disponibile"
// (and "occupato" or "annullata" where the caller says so).
std::string answer_event(std::string_view word, std::string_view reply, bool sent);

// A request's life in the journal, as the session controller and loop write it: "Richiesta
// inviata · {kind}" on the asking side, "Richiesta ricevuta · {kind}" on the answering side, then
// the answer sent or received (answer_event), or why there was none.
std::string request_sent_event(std::string_view word);
std::string request_received_event(std::string_view word);
std::string answer_sent_event(std::string_view word, std::string_view reply);
std::string answer_received_event(std::string_view word, std::string_view reply);
// Refused because the desktop or another request is open; `sent_word` is the answer word sent, in
// brackets when there is one.
std::string busy_answer_event(std::string_view word, std::string_view sent_word = {});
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
// "Sessione aperta · diretta · altro computer {addr}" or "· via relay · relay {addr}": the other
// side as this computer sees it.
std::string session_opened_event(bool relay, const SocketAddrV4& seen);
// "Fine della sessione · {text}".
std::string session_ended_event(std::string_view text);

// The desktop's start (its mode, and on the sharing side the monitor) and its end with the frames
// and inputs counted and why it ended; or, when it never started, the answer it had.
std::string screen_started_event(ScreenSession& s);
std::string screen_ended_event(ScreenSession& s, bool started);

}  // namespace kv
