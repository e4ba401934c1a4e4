// The journal: one line per thing that happened in a session, kept on this computer for its own
// user (never sent anywhere), so that after a call they can read what was asked, what they
// allowed and what left the computer. Sessions write to it through this interface and never
// depend on it: a journal that cannot be written changes nothing they do, and code without one is
// handed null_journal().
//
// A line is "{local time with its UTC offset} · {text}\n" in UTF-8, at most journal_line_max bytes.
// Text that comes from the other computer goes through escape_peer_text before it joins a line,
// so that it can neither start a line of its own nor pass for one of ours.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A whole line, its time and its line feed included.
inline constexpr std::size_t journal_line_max = 1024;
// A piece of the other computer's text as it appears in a line, quotes included.
inline constexpr std::size_t journal_peer_text_max = 160;
// The smallest budget escape_peer_text accepts: room for the cut marker and a little text.
inline constexpr std::size_t journal_escape_min = 48;

class Journal {
 public:
  virtual ~Journal() = default;
  // One event; the journal adds the time. Never fails towards the caller and never waits on
  // anything but a local file. Safe from several threads.
  virtual void record(std::string_view text) = 0;
  // The first line of something that writes at most `room` bytes in all, its own lines' times
  // included (a session): a journal that moves full files aside does it now, if they would not
  // fit, rather than in the middle of it.
  virtual void record_opening(std::string_view text, std::uint64_t room) {
    (void)room;
    record(text);
  }
};

// What a line costs beyond its text: the time, the separator and the line feed.
inline constexpr std::size_t journal_line_overhead = sizeof("2026-12-31 23:59:58 +01:00 · ") - 1 + 1;

// Writes nothing.
Journal& null_journal();

// The other computer's text, quoted «…» and escaped so that it is one line of printable UTF-8 that
// cannot be mistaken for ours: control characters (C0, DEL, C1), line and paragraph separators,
// every format and default-ignorable character (direction and zero-width marks, the byte-order
// mark, variation selectors, fillers, tags), the object replacement character and bytes that are
// not UTF-8 become \xNN or \u{N}; the backslash, the two quotes and the ellipsis are escaped too, so that an
// unescaped "…" can only be the cut marker. When the escaped text is longer than `max_bytes` (at least
// journal_escape_min), it is cut at a character and ends "…(+N byte)" inside the quotes, N being
// the bytes of the original that were left out.
std::string escape_peer_text(std::string_view text, std::size_t max_bytes = journal_peer_text_max);

// The inverse, for tests and for anyone reading a journal: the original bytes of a text made by
// escape_peer_text, and how many bytes the cut left out (0 when nothing was cut). Nothing when the
// text is not of that form.
struct UnescapedText {
  std::string bytes;
  std::uint64_t cut = 0;
};
std::optional<UnescapedText> unescape_peer_text(std::string_view quoted);

// Local time of a moment, with the offset of local time from UTC in minutes (east positive).
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int utc_offset_minutes = 0;
};
// The local time of `unix_seconds` as the system's time zone has it. Platform code.
LocalTime local_time_of(std::int64_t unix_seconds);
// For the platform files: `fields` with its offset set from how far its calendar time lies from
// the moment itself.
LocalTime with_utc_offset(LocalTime fields, std::int64_t unix_seconds);
// "2026-12-31 23:59:58 +01:00".
std::string format_local_time(const LocalTime& t);

// "{time} · {text}\n", cut at a character to journal_line_max bytes with any control character of
// the text turned into a blank: a last guard, since only escaped text of the other computer ever
// joins a line.
std::string journal_line(const LocalTime& t, std::string_view text);

}  // namespace kv
