// The escaping of the other computer's text for the journal. Whatever the bytes and the budget,
// the output is one line of printable UTF-8 within the budget, quoted, and reads back as the start
// of the input with the cut saying exactly how many bytes were left out. The whole line it joins
// stays one line within its bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/journal.h"
#include "base/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the budget, the rest is the text.
  const std::size_t max = kv::journal_escape_min + data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string out = kv::escape_peer_text(text, max);
  check(out.size() <= max);
  check(kv::is_valid_utf8(out));
  for (unsigned char c : out) check(c >= 0x20 && c != 0x7F);
  for (std::string_view bad : {"\u2028", "\u2029", "\u202e", "\u2067", "\ufeff", "\xc2\x85", "\xc2\x9b"})
    check(out.find(bad) == std::string::npos);
  check(out.starts_with("«") && out.ends_with("»"));

  const auto back = kv::unescape_peer_text(out);
  check(back.has_value());
  check(back->bytes.size() + back->cut == text.size());
  check(text.substr(0, back->bytes.size()) == back->bytes);
  // Nothing is cut that would have fitted.
  if (back->cut == 0) check(back->bytes == text);

  const std::string line =
      kv::journal_line(kv::LocalTime{2026, 12, 31, 23, 59, 58, 60}, "sessione 1 · " + out);
  check(line.size() <= kv::journal_line_max && kv::is_valid_utf8(line));
  check(line.find('\n') == line.size() - 1);
  return 0;
}
