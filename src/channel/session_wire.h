// The session protocol as both computers speak it over the secure channel: text lines that begin
// with a one-letter tag and a blank.
//
//   Q {request}         a request to the other computer (a request word, words/words.h)
//   R {answer}          the answer to the request the other computer has pending
//   D {id} {payload}    a payload of remote-desktop session {id}: ASK VIEW, ASK CONTROL, OK, END, or
//                       one of the tagged payloads below
//   PING                the keep-alive, ignored on receipt
//
// The tagged payloads of a remote-desktop session (after "D {id} "):
//   F {n} {len}         frame n follows in binary messages of len bytes in all (sharing side)
//   A {n}               frame n was drawn (viewing side)
//   I {n} {command}     an input command for frame n (viewing side, control sessions)
//   E {count}           the inputs injected so far (sharing side, control sessions)
#pragma once
#include <cstddef>
#include <string_view>

namespace kv::session_wire {

// Every tag is one letter and a blank.
inline constexpr std::size_t tag_size = 2;

inline constexpr std::string_view request = "Q ";
inline constexpr std::string_view answer = "R ";
inline constexpr std::string_view desktop = "D ";
inline constexpr std::string_view ping = "PING";

// The untagged payloads of a remote-desktop session.
inline constexpr std::string_view ask_view = "ASK VIEW";        // viewing side: may I watch
inline constexpr std::string_view ask_control = "ASK CONTROL";  // viewing side: may I watch and control
inline constexpr std::string_view screen_ok = "OK";             // sharing side: consent given, frames follow
inline constexpr std::string_view screen_end = "END";  // either side: the session is over (or refused)

inline constexpr std::string_view frame = "F ";
inline constexpr std::string_view frame_ack = "A ";
inline constexpr std::string_view input = "I ";
inline constexpr std::string_view input_count = "E ";

static_assert(request.size() == tag_size && answer.size() == tag_size && desktop.size() == tag_size &&
              frame.size() == tag_size && frame_ack.size() == tag_size && input.size() == tag_size &&
              input_count.size() == tag_size);

}  // namespace kv::session_wire
