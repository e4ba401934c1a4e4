// The lines of a file or text that changes hands, as both computers speak them inside the session
// protocol (channel/session_wire.h). Every line is one text message of the session.
//
// Offers and asks are requests, so a program that knows none of this ends the session on them as
// it does on any request it does not know:
//   Q FILE {id} {size} {fingerprint} {name}   a file offered; the receiver's person is asked
//   Q TEXT {id} {size} {fingerprint}          a text offered; its chunks and END follow at once,
//                                             since the question shows it
//   Q ASKFILE                                 the technician asks for a file: the other person picks
//                                             one in the open dialog (answer OFFERED, then that
//                                             side's own Q FILE) or cancels (CANCELLED)
// The answer is the session's "R {word}": ACCEPTED, DENIED (No, or no answer in 150 s), BUSY,
// UNAVAILABLE (nowhere to save it), OFFERED, CANCELLED.
//
// Then, for transfer {id} (decimal), "T {id} {payload}":
//   C {len}            one binary message of len bytes follows (1..chunk_max): the next bytes
//   END                every byte has been sent (sender)
//   CANCEL             either side stops; the receiver keeps nothing
//   GOT {bytes} [{us}] the receiver has this many bytes so far (after each chunk), the last of them
//                      read at {us} microseconds of its own steady clock: the sender keeps what is
//                      on its way within a window (transfer/pacing.h)
//   SAVED              the receiver has every byte, the SHA-256 matched, and the file is in place
//   FAILED {reason}    the receiver kept nothing: SIZE (more or fewer bytes than offered),
//                      FINGERPRINT, DISK, STALLED, NOT_TEXT (a text that is not UTF-8)
//
// {size} is decimal bytes; {fingerprint} the first 16 lower-case hex digits of the SHA-256 of the
// whole content; {name} the rest of the line, the sender's name for the file (the receiver makes
// its own safe name from it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv::transfer::wire {

inline constexpr std::string_view transfer = "T ";  // a session tag, beside Q, R and D

inline constexpr std::string_view file = "FILE";
inline constexpr std::string_view text = "TEXT";
inline constexpr std::string_view ask_file = "ASKFILE";

inline constexpr std::string_view accepted = "ACCEPTED";
inline constexpr std::string_view denied = "DENIED";
inline constexpr std::string_view busy = "BUSY";
inline constexpr std::string_view unavailable = "UNAVAILABLE";
inline constexpr std::string_view offered = "OFFERED";
inline constexpr std::string_view cancelled = "CANCELLED";

inline constexpr std::string_view chunk = "C";
inline constexpr std::string_view end = "END";
inline constexpr std::string_view cancel = "CANCEL";
inline constexpr std::string_view saved = "SAVED";
inline constexpr std::string_view got = "GOT";
inline constexpr std::string_view failed = "FAILED";

inline constexpr std::string_view reason_size = "SIZE";
inline constexpr std::string_view reason_fingerprint = "FINGERPRINT";
inline constexpr std::string_view reason_disk = "DISK";
inline constexpr std::string_view reason_stalled = "STALLED";
inline constexpr std::string_view reason_not_text = "NOT_TEXT";

// TRANSFER_STATUS's own words beside PENDING, SAVED and the answer words: what is under way
// ("SENDING {sent} {size}", "RECEIVING {received} {size}") and two endings only this side sees.
inline constexpr std::string_view sending = "SENDING";
inline constexpr std::string_view receiving = "RECEIVING";
inline constexpr std::string_view reason_session_ended = "SESSION_ENDED";
inline constexpr std::string_view reason_not_answered = "NOT_ANSWERED";

// A chunk's bytes: one binary message, within the channel's 32,752 and the 32,000 that large
// data is cut into.
inline constexpr std::size_t chunk_max = 32000;
inline constexpr std::uint64_t file_size_max = std::uint64_t{4} << 30;  // 4 GiB
inline constexpr std::size_t text_size_max = 64 * 1024;
inline constexpr std::size_t fingerprint_digits = 16;
// The offered name's bytes as the line may carry them (the line itself is at most 2,000).
inline constexpr std::size_t offered_name_max = 1024;

inline constexpr std::int64_t question_timeout_s = 150;  // no answer: No
inline constexpr std::int64_t stall_s = 30;              // no progress: the transfer ends

}  // namespace kv::transfer::wire
