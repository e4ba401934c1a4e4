// The escaping of the other computer's text for the journal, checked against a reading of its own:
// this file decodes UTF-8, lists the characters that must never reach a line and reads the escapes
// back without the library's decoder, character table or unescaper, so that a fault in those is
// not shared by the check. Whatever the bytes and the budget, the output is one line of printable
// UTF-8 within the budget, quoted, that reads back as the start of the input with the cut saying
// exactly how many bytes were left out, and nothing is cut that would have fitted. The line that
// joins two such texts (budgets up to twice a line) is cut at a whole character to its bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/journal.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// One code point of strict UTF-8 at `i` (no overlong forms, no surrogates, nothing above
// U+10FFFF) and its length; nothing where the bytes are not UTF-8.
struct Decoded {
  char32_t cp;
  std::size_t len;
};
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t len;
  char32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_at(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

// Characters that may never appear raw in a line: controls, separators, every format (Cf) and
// default-ignorable character of Unicode 15, the object replacement character, and the journal's
// own quotes and ellipsis.
bool forbidden(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0xAB:
    case 0xBB:
    case 0x2026:  // « » …
    case 0xAD:
    case 0x34F:
    case 0x61C:
    case 0x6DD:
    case 0x70F:  // soft hyphen, CGJ, ALM, end marks
    case 0x8E2:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
    case 0xFFFC:
    case 0x110BD:
    case 0x110CD:
    case 0xE0001:
      return true;
    default:
      break;
  }
  const auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  return in(0x600, 0x605) || in(0x890, 0x891) || in(0x115F, 0x1160) || in(0x17B4, 0x17B5) ||
         in(0x180B, 0x180D) || c == 0x180F || in(0x200B, 0x200F) || in(0x202A, 0x202E) ||
         in(0x2060, 0x2064) || in(0x2065, 0x206F) || in(0xFE00, 0xFE0F) || in(0xFFF0, 0xFFFB) ||
         in(0x13430, 0x1343F) || in(0x1BCA0, 0x1BCA3) || in(0x1D173, 0x1D17A) || in(0xE0020, 0xE007F) ||
         in(0xE0000, 0xE0FFF);
}

std::string utf8_of(char32_t cp) {
  std::string o;
  if (cp < 0x80) {
    o += static_cast<char>(cp);
  } else if (cp < 0x800) {
    o += static_cast<char>(0xC0 | (cp >> 6));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o += static_cast<char>(0xE0 | (cp >> 12));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    o += static_cast<char>(0xF0 | (cp >> 18));
    o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

std::size_t hex_digits(char32_t v) {
  std::size_t n = 1;
  while (v >>= 4) ++n;
  return n;
}

// The escaped size of the input unit at `i`, and the input bytes it stands for.
std::pair<std::size_t, std::size_t> escaped_unit(std::string_view s, std::size_t i) {
  const auto d = decode_at(s, i);
  if (!d || d->cp < 0x20 || d->cp == 0x7F) return {4, 1};  // \xNN
  if (d->cp == '\\') return {2, 1};
  if (forbidden(d->cp)) return {4 + hex_digits(d->cp), d->len};  // \u{N}
  return {d->len, d->len};
}

std::size_t decimal_digits(std::uint64_t v) { return std::to_string(v).size(); }

// The bytes an escaped text stands for and the count its cut marker gives (0 without one).
struct Read {
  std::string bytes;
  std::uint64_t cut = 0;
};
std::optional<Read> read_back(std::string_view q) {
  const std::string_view open = "\xC2\xAB", close = "\xC2\xBB", dots = "\xE2\x80\xA6";
  if (q.size() < 4 || q.substr(0, 2) != open || q.substr(q.size() - 2) != close) return std::nullopt;
  std::string_view s = q.substr(2, q.size() - 4);
  Read r;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == dots) {
      // Only the marker "…(+N byte)" at the very end.
      std::string_view m = s.substr(i + 3);
      if (m.size() < 8 || m.substr(0, 2) != "(+" || m.substr(m.size() - 6) != " byte)") return std::nullopt;
      const std::string_view digits = m.substr(2, m.size() - 8);
      if (digits.empty() || digits[0] == '0' || digits.size() > 19) return std::nullopt;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        r.cut = r.cut * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return r;
    }
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      if (s[i + 1] == '\\') {
        r.bytes += '\\';
        i += 2;
        continue;
      }
      const auto hex = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      };
      if (s[i + 1] == 'x' && i + 4 <= s.size() && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
        const int v = hex(s[i + 2]) * 16 + hex(s[i + 3]);
        // Only what cannot stand as itself: a byte that is not UTF-8, a C0 control or DEL.
        if (v >= 0x20 && v < 0x80 && v != 0x7F) return std::nullopt;
        r.bytes += static_cast<char>(v);
        i += 4;
        continue;
      }
      if (s[i + 1] == 'u' && i + 2 < s.size() && s[i + 2] == '{') {
        const std::size_t end = s.find('}', i + 3);
        if (end == std::string_view::npos || end == i + 3 || end - i - 3 > 6) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = i + 3; k < end; ++k) {
          if (hex(s[k]) < 0) return std::nullopt;
          cp = cp * 16 + static_cast<char32_t>(hex(s[k]));
        }
        if (!forbidden(cp) || cp < 0x80) return std::nullopt;  // escaped only when it must be
        r.bytes += utf8_of(cp);
        i = end + 1;
        continue;
      }
      return std::nullopt;
    }
    const auto d = decode_at(s, i);
    if (!d || forbidden(d->cp)) return std::nullopt;
    r.bytes.append(s.substr(i, d->len));
    i += d->len;
  }
  return r;
}

// Everything about one escaped text.
void check_escaped(std::string_view text, std::size_t max, const std::string& out) {
  check(out.size() <= max);
  check(valid_utf8(out));
  const auto back = read_back(out);
  check(back.has_value());
  check(back->bytes.size() + back->cut == text.size());
  check(text.substr(0, back->bytes.size()) == back->bytes);
  // Inside the quotes and before the marker, not one character that must be escaped.
  const std::string marker = back->cut ? "\xE2\x80\xA6(+" + std::to_string(back->cut) + " byte)" : "";
  const std::string_view inner = std::string_view(out).substr(2, out.size() - 4 - marker.size());
  for (std::size_t i = 0; i < inner.size();) {
    const auto d = decode_at(inner, i);
    check(d && !forbidden(d->cp));
    i += d->len;
  }

  std::size_t whole = 4;  // the two quotes
  for (std::size_t i = 0; i < text.size();) {
    const auto [n, used] = escaped_unit(text, i);
    whole += n;
    i += used;
  }
  if (whole <= max) check(back->cut == 0 && back->bytes == text);
  if (back->cut > 0) {
    // The next character would not have fitted beside a marker, allowing for a marker sized for
    // the whole text's count rather than for what was left.
    const std::size_t next = escaped_unit(text, back->bytes.size()).first;
    const std::size_t slack = decimal_digits(text.size()) - decimal_digits(back->cut);
    check(out.size() + next + slack > max);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the budget (up to twice a line), the second where the text splits in two.
  const std::size_t max = kv::journal_escape_min + std::size_t{data[0]} * 8;
  const std::string_view all(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = all.empty() ? 0 : data[1] % (all.size() + 1);
  const std::string_view first = all.substr(0, split), second = all.substr(split);

  const std::string a = kv::escape_peer_text(first, max), b = kv::escape_peer_text(second, max);
  check_escaped(first, max, a);
  check_escaped(second, max, b);

  const std::string text = "sessione 1 · Richiesta non valida " + a + " · " + b;
  const std::string line = kv::journal_line(kv::LocalTime{2026, 12, 31, 23, 59, 58, 60}, text);
  const std::string whole = "2026-12-31 23:59:58 +01:00 · " + text;
  check(line.size() <= kv::journal_line_max && valid_utf8(line));
  check(line.find('\n') == line.size() - 1);
  const std::string_view body(line.data(), line.size() - 1);
  check(whole.starts_with(body));
  // Cut only when too long, and then at most one partial character short of the bound.
  if (whole.size() <= kv::journal_line_max - 1)
    check(body == whole);
  else
    check(body.size() + 3 >= kv::journal_line_max - 1);
  return 0;
}
