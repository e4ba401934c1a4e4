// The words of the session controller and of the request exchange between the two computers, in
// one table: what each word means and which callers accept or produce it. The controller
// (run_command), --pair-local, the session loop, answer judging and the peer tool server all read
// their word sets from here, so a set cannot drift from the table. It sits below all of them, so
// that the tool servers share the words without knowing the session code.
//
// Who accepts which commands:
//   run_command (the panel, local control)  every command word below
//   --pair-local                            the session and screen words; never the request words
//                                           or RESULT, which reach the instance only through the
//                                           peer tool server
//   the peer tool server (kestro_peer)      the four request words, RESULT and STOP
//   a "Q" line of the other computer        the four request words
//
// The two answer sets differ on purpose, in one word:
//   - the session loop accepts every answer status word as a one-word answer of the other
//     computer and keeps it as the result;
//   - the peer tool server marks a reply as an error when it is a failure word. STATE_CHANGED is
//     an answer status word but no failure word: it says that the print spooler was no longer in
//     the stopped state the user was asked about (someone else started it meanwhile; an unreadable
//     system directory is reported the same way), not that the user refused, so the assistant
//     reads it as information and checks again. BUSY, OFFLINE and INVALID are failures of the controller's
//     own replies, which the session loop never sees as answers. NO_ROUTE is no failure word either: only
//     INVITE and DIRECT give it, and no peer tool sends those.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

namespace words {
// Commands to run_command.
inline constexpr std::string_view invite = "INVITE";
inline constexpr std::string_view direct = "DIRECT";
inline constexpr std::string_view join = "JOIN ";  // a prefix: an invite text follows
inline constexpr std::string_view stop = "STOP";
inline constexpr std::string_view view = "VIEW";
inline constexpr std::string_view control = "CONTROL";
inline constexpr std::string_view end_screen = "END_SCREEN";
inline constexpr std::string_view screen_status = "SCREEN_STATUS";
inline constexpr std::string_view send_file = "SEND_FILE ";  // followed by a path
inline constexpr std::string_view send_text = "SEND_TEXT ";  // followed by the text
inline constexpr std::string_view ask_file = "ASK_FILE";
inline constexpr std::string_view cancel_transfer = "CANCEL_TRANSFER";
inline constexpr std::string_view transfer_status = "TRANSFER_STATUS";
inline constexpr std::string_view check = "CHECK";
inline constexpr std::string_view power = "POWER";
inline constexpr std::string_view print = "PRINT";
inline constexpr std::string_view summary = "SUMMARY";
inline constexpr std::string_view result = "RESULT";
// Replies of run_command (besides invite texts, result texts, screen status and mode lines).
inline constexpr std::string_view closed = "CLOSED";
inline constexpr std::string_view pending = "PENDING";
inline constexpr std::string_view busy = "BUSY";
inline constexpr std::string_view offline = "OFFLINE";
inline constexpr std::string_view idle = "IDLE";
inline constexpr std::string_view connected = "CONNECTED";
inline constexpr std::string_view connecting = "CONNECTING";
inline constexpr std::string_view invalid = "INVALID";
inline constexpr std::string_view no_route = "NO_ROUTE";
// One-word answers of the other computer to any request.
inline constexpr std::string_view denied = "DENIED";
inline constexpr std::string_view cancelled = "CANCELLED";
inline constexpr std::string_view unverified = "UNVERIFIED";
inline constexpr std::string_view unavailable = "UNAVAILABLE";
inline constexpr std::string_view auth_failed = "AUTH_FAILED";
inline constexpr std::string_view not_confirmed = "NOT_CONFIRMED";
inline constexpr std::string_view state_changed = "STATE_CHANGED";
inline constexpr std::string_view command_failed = "COMMAND_FAILED";
// The answers of one request kind, besides the words above (the kinds in requests/ make and judge
// them; diagnostics/ writes the WINDOWS line and the spooler's outcome). The macOS forms are what a
// counterpart on that system answers; this program only judges them.
inline constexpr std::string_view windows_peer = "WIN";             // CHECK: "WIN 1"
inline constexpr std::string_view mac_peer = "MAC";                 // CHECK: "MAC 1"
inline constexpr std::string_view peer_version = "1";               // the protocol version after WIN or MAC
inline constexpr std::string_view ac_only = "AC_ONLY";              // POWER: mains power, no battery
inline constexpr std::string_view battery = "BATTERY";              // POWER: "BATTERY {percent}"
inline constexpr std::string_view power_draw = "POWER";             // POWER, macOS: "POWER {milliwatts}"
inline constexpr std::string_view print_started = "PRINT_STARTED";  // PRINT: seen running after the start
inline constexpr std::string_view already_running = "ALREADY_RUNNING";  // PRINT: nothing was done
inline constexpr std::string_view windows_summary = "WINDOWS";  // SUMMARY: "WINDOWS" and nine decimals
inline constexpr std::string_view mac_summary = "SUMMARY";      // SUMMARY, macOS: the word and seven fields
}  // namespace words

// The sets a word belongs to (bits of WordEntry::sets).
enum WordSet : std::uint16_t {
  word_command = 1 << 0,        // run_command acts on it
  word_pair_local = 1 << 1,     // --pair-local forwards it
  word_peer_tool = 1 << 2,      // a peer tool sends it
  word_request = 1 << 3,        // goes to the other computer as "Q {word}"
  word_reply = 1 << 4,          // run_command answers with it
  word_answer_status = 1 << 5,  // the other computer may answer any request with it alone
  word_tool_failure = 1 << 6,   // the peer tool server marks this reply as an error
};

struct WordEntry {
  std::string_view word;
  std::uint16_t sets;
  std::string_view meaning;
};

inline constexpr std::uint16_t session_command = word_command | word_pair_local;
inline constexpr std::uint16_t request_command = word_command | word_peer_tool | word_request;
inline constexpr std::uint16_t answer_failure = word_answer_status | word_tool_failure;
inline constexpr std::uint16_t reply_failure = word_reply | word_tool_failure;

inline constexpr std::array<WordEntry, 35> word_table = {{
    {words::invite, session_command,
     "make an invite (relay, or direct without a relay); the reply is its text"},
    {words::direct, session_command,
     "listen on this computer's address; the reply is the direct invite text"},
    {words::join, session_command, "join the invite that follows the word and one blank"},
    {words::stop, session_command | word_peer_tool,
     "end the session; the only command a paired phone allows"},
    {words::view, session_command, "ask to watch the other computer's screen"},
    {words::control, session_command, "ask to watch and control the other computer's screen"},
    {words::end_screen, session_command, "end the remote desktop"},
    {words::screen_status, session_command, "the remote desktop's status line, else the mode line"},
    {words::send_file, session_command, "offer the file at the path that follows to the other computer"},
    {words::send_text, session_command, "offer the text that follows for the other computer's clipboard"},
    {words::ask_file, session_command, "ask the other computer's user to pick a file and offer it"},
    {words::cancel_transfer, session_command, "end the file or text transfer under way, on both sides"},
    {words::transfer_status, session_command,
     "PENDING, SENDING or RECEIVING {bytes} {size}, or how the last transfer ended"},
    {words::check, request_command, "is the other computer a peer of this protocol"},
    {words::power, request_command, "its battery level or power draw, with its user's consent"},
    {words::print, request_command, "start its print spooler, with its user's consent"},
    {words::summary, request_command, "its system summary, with its user's consent"},
    {words::result, word_command | word_peer_tool, "the pending state or the last result"},
    {words::closed, word_reply, "STOP and END_SCREEN done"},
    {words::pending, word_reply, "a request or screen request went out; RESULT: not answered yet"},
    {words::busy, reply_failure,
     "another attempt, request or remote desktop is under way, or a phone is paired"},
    {words::offline, reply_failure, "no connected session; --pair-local: the instance cannot be reached"},
    {words::idle, word_reply, "RESULT with no session"},
    {words::connected, word_reply, "RESULT in a session with nothing pending and no result held"},
    {words::connecting, word_reply, "a join started"},
    {words::invalid, reply_failure, "not a command, or an invite that cannot be joined"},
    {words::no_route, word_reply, "no address to listen on for a direct invite"},
    {words::denied, answer_failure, "the other computer's user said no, or the session changed meanwhile"},
    {words::cancelled, answer_failure, "the request was over before it was asked"},
    {words::unverified, answer_failure, "the action ran but its effect was not seen in time"},
    {words::unavailable, answer_failure, "the other computer has no such reading or cannot act"},
    {words::auth_failed, answer_failure, "the other computer could not authorise the action"},
    {words::not_confirmed, answer_failure, "the elevated action was refused or did not launch"},
    {words::state_changed, word_answer_status, "the state the user agreed about was no longer so"},
    {words::command_failed, answer_failure, "the other computer's command failed"},
}};

// Whether `text` is a word of `set`: the whole text, byte for byte; a prefix word (JOIN) matches a
// text that begins with it.
constexpr bool word_in(std::string_view text, WordSet set) {
  for (const WordEntry& e : word_table) {
    if (!(e.sets & set)) continue;
    const bool prefix = e.word.ends_with(' ');
    if (prefix ? text.starts_with(e.word) : text == e.word) return true;
  }
  return false;
}

// The words of a "Q" request: CHECK, POWER, PRINT, SUMMARY.
constexpr bool is_request_word(std::string_view word) { return word_in(word, word_request); }

}  // namespace kv
