// What one session may write to the journal. The other computer decides how often some lines
// come (each request it sends is one), so a session's lines are bounded and its repeated refusals
// folded: no session can push what earlier sessions wrote out of the files. The lines that end a
// session have room of their own, so a session that spent its bytes still says how it ended.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/journal.h"

namespace kv {

// Bytes of a session's ordinary lines, times included.
inline constexpr std::uint64_t journal_session_bytes = 64 * 1024;
// Bytes kept for the lines that end a session and say what was left out.
inline constexpr std::uint64_t journal_session_closing_bytes = 8 * journal_line_max;
inline constexpr std::uint64_t journal_session_room = journal_session_bytes + journal_session_closing_bytes;

// One session's lines, each "{prefix}{text}". Not locked: its owner's lock guards it.
class SessionLines {
 public:
  // A new session's first line; what an earlier session left pending is forgotten.
  void open(Journal& j, std::string prefix, std::string_view text);
  // An ordinary line, left out (and counted) once the session's bytes are spent.
  void line(Journal& j, std::string_view text);
  // A line that the other computer can make come again and again (a refusal): the same text
  // straight after itself is counted instead of written, and the count follows once anything else
  // comes or the session ends.
  void repeatable(Journal& j, std::string_view text);
  // A line that ends the session (or its desktop): written from the room kept for it, after the
  // count of repeats and of lines left out.
  void closing(Journal& j, std::string_view text);

  std::uint64_t left_out() const { return left_out_; }

 private:
  bool fits(std::string_view text, std::uint64_t limit) const;
  void write(Journal& j, std::string_view text);
  void flush_repeats(Journal& j);

  std::string prefix_;
  std::uint64_t spent_ = 0;      // bytes written for this session
  std::uint64_t left_out_ = 0;   // lines left out since the last report of them
  bool told_full_ = false;       // the line saying that the rest is left out was written
  std::string last_repeatable_;  // the last repeatable text written, while nothing else came
  std::uint64_t repeats_ = 0;    // how often it came again since
};

}  // namespace kv
