#include "base/journal.h"

#include <array>
#include <iterator>
#include <vector>

#include "base/utf8.h"

namespace kv {

namespace {

class NullJournal final : public Journal {
 public:
  void record(std::string_view) override {}
};

constexpr std::string_view quote_open = "«";
constexpr std::string_view quote_close = "»";
constexpr std::string_view ellipsis = "…";
constexpr std::string_view cut_head = "(+";
constexpr std::string_view cut_tail = " byte)";
// The longest cut marker: the ellipsis, "(+", twenty digits, " byte)".
constexpr std::size_t cut_marker_max = ellipsis.size() + cut_head.size() + 20 + cut_tail.size();

constexpr char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Characters that would break a line, hide or reorder text, or fake our quotes and cut marker:
// controls (C0, DEL, C1), our two quotes and the ellipsis, every format character and every
// default-ignorable one (they show as nothing, or steer what is around them), the line and
// paragraph separators and the object replacement character. Sorted, for a binary search.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange escaped_ranges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AB, 0x00AB},   {0x00AD, 0x00AD},   {0x00BB, 0x00BB},
    {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F},   {0x2026, 0x2026},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFC},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool must_escape(char32_t cp) {
  std::size_t lo = 0, hi = std::size(escaped_ranges);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (cp < escaped_ranges[mid].first)
      hi = mid;
    else if (cp > escaped_ranges[mid].last)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

std::string byte_escape(unsigned char c) { return {'\\', 'x', hex_digit(c >> 4), hex_digit(c)}; }

std::string code_point_escape(char32_t cp) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hex_digit(static_cast<unsigned>(cp)));
    cp >>= 4;
  } while (cp != 0);
  return "\\u{" + digits + "}";
}

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Journal& null_journal() {
  static NullJournal j;
  return j;
}

std::string escape_peer_text(std::string_view text, std::size_t max_bytes) {
  if (max_bytes < journal_escape_min) max_bytes = journal_escape_min;
  // Each piece of the escaped text with the input offset just after it.
  struct Piece {
    std::string out;
    std::size_t end;
  };
  std::vector<Piece> pieces;
  std::size_t total = quote_open.size() + quote_close.size();
  for (std::size_t i = 0; i < text.size();) {
    Piece p;
    const auto d = decode_utf8_at(text, i);
    if (!d) {
      p.out = byte_escape(static_cast<unsigned char>(text[i]));
      i += 1;
    } else if (d->cp < 0x20 || d->cp == 0x7F) {
      p.out = byte_escape(static_cast<unsigned char>(d->cp));
      i += 1;
    } else if (d->cp == U'\\') {
      p.out = "\\\\";
      i += 1;
    } else if (must_escape(d->cp)) {
      p.out = code_point_escape(d->cp);
      i += d->len;
    } else {
      p.out = std::string(text.substr(i, d->len));
      i += d->len;
    }
    p.end = i;
    total += p.out.size();
    pieces.push_back(std::move(p));
    // Far past the budget already: the rest cannot be shown.
    if (total > 2 * max_bytes + 64) break;
  }

  std::string out(quote_open);
  if (total <= max_bytes && (pieces.empty() || pieces.back().end == text.size())) {
    for (const Piece& p : pieces) out += p.out;
    out += quote_close;
    return out;
  }
  // The marker's count is at most the text's size, so its digits bound the marker.
  const std::size_t marker = cut_marker_max - 20 + std::to_string(text.size()).size();
  const std::size_t room = max_bytes - quote_open.size() - quote_close.size() - marker;
  std::size_t shown = 0;
  for (const Piece& p : pieces) {
    if (out.size() - quote_open.size() + p.out.size() > room) break;
    out += p.out;
    shown = p.end;
  }
  out += ellipsis;
  out += cut_head;
  out += std::to_string(text.size() - shown);
  out += cut_tail;
  out += quote_close;
  return out;
}

std::optional<UnescapedText> unescape_peer_text(std::string_view q) {
  if (!q.starts_with(quote_open) || !q.ends_with(quote_close) ||
      q.size() < quote_open.size() + quote_close.size())
    return std::nullopt;
  std::string_view s = q.substr(quote_open.size(), q.size() - quote_open.size() - quote_close.size());
  UnescapedText r;
  // The cut marker, at the very end only.
  if (const auto at = s.rfind(ellipsis); at != std::string_view::npos) {
    std::string_view m = s.substr(at + ellipsis.size());
    if (!m.starts_with(cut_head) || !m.ends_with(cut_tail)) return std::nullopt;
    const std::string_view digits = m.substr(cut_head.size(), m.size() - cut_head.size() - cut_tail.size());
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t next = n * 10 + static_cast<unsigned>(c - '0');
      if (next / 10 != n) return std::nullopt;
      n = next;
    }
    if (n == 0) return std::nullopt;
    r.cut = n;
    s = s.substr(0, at);
  }
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char kind = s[i + 1];
      if (kind == '\\') {
        r.bytes += '\\';
        i += 2;
      } else if (kind == 'x') {
        if (i + 4 > s.size()) return std::nullopt;
        const auto hi = hex_value(s[i + 2]), lo = hex_value(s[i + 3]);
        if (!hi || !lo) return std::nullopt;
        r.bytes += static_cast<char>((*hi << 4) | *lo);
        i += 4;
      } else if (kind == 'u') {
        if (i + 2 >= s.size() || s[i + 2] != '{') return std::nullopt;
        const std::size_t close = s.find('}', i + 3);
        if (close == std::string_view::npos || close == i + 3 || close - (i + 3) > 6) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = i + 3; k < close; ++k) {
          const auto v = hex_value(s[k]);
          if (!v) return std::nullopt;
          cp = (cp << 4) | *v;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(r.bytes, cp);
        i = close + 1;
      } else {
        return std::nullopt;
      }
      continue;
    }
    const auto d = decode_utf8_at(s, i);
    if (!d || must_escape(d->cp)) return std::nullopt;
    r.bytes.append(s.substr(i, d->len));
    i += d->len;
  }
  return r;
}

LocalTime with_utc_offset(LocalTime t, std::int64_t unix_seconds) {
  // Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
  const std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t local = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  t.utc_offset_minutes = static_cast<int>((local - unix_seconds) / 60);
  return t;
}

std::string format_local_time(const LocalTime& t) {
  const auto two = [](int v) {
    return std::string{static_cast<char>('0' + (v / 10) % 10), static_cast<char>('0' + v % 10)};
  };
  std::string year = std::to_string(t.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  const int off = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  return year + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) + ":" + two(t.minute) + ":" +
         two(t.second) + " " + (t.utc_offset_minutes < 0 ? "-" : "+") + two(off / 60) + ":" + two(off % 60);
}

std::string journal_line(const LocalTime& t, std::string_view text) {
  std::string line = format_local_time(t) + " · ";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
  if (line.size() > journal_line_max - 1) {
    std::size_t cut = journal_line_max - 1;
    while (cut > 0 && is_continuation(line[cut])) --cut;
    line.resize(cut);
  }
  line += '\n';
  return line;
}

}  // namespace kv
