/*
 * Checks JSON text in a single forward pass and hands back the outer object's members as views of
 * their raw value text. A private recursive reader moves one shared position through the input,
 * and the first rule broken abandons the whole read. Callers that need a nested object pass its
 * span to read_object again. The integer checks work on such spans too, and the string writer
 * produces escaped text for answers.
 */
#include "mcp/json.h"

#include <algorithm>
#include <cstdint>

#include "base/u128.h"

namespace kv {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_bare_token(char c) { return c == ',' || c == ']' || c == '}' || is_ws(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Recursive descent over the text; the recursion is bounded by mcp_max_depth.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<JsonMembers> read() {
    skip_ws();
    if (!at('{')) return std::nullopt;
    JsonMembers members;
    // Depth 0 is the object itself, so its member values are checked at depth 1. Value depth 20 is
    // the last one accepted.
    if (!object(0, &members)) return std::nullopt;
    skip_ws();
    if (pos_ != t_.size()) return std::nullopt;
    // The map holds views only, so the text given to read_object must outlive it.
    return members;
  }

 private:
  bool at(char c) const { return pos_ < t_.size() && t_[pos_] == c; }
  void skip_ws() {
    while (pos_ < t_.size() && is_ws(t_[pos_])) ++pos_;
  }

  bool value(int depth) {
    if (depth > mcp_max_depth || pos_ >= t_.size()) return false;
    switch (t_[pos_]) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth);
      case '"':
        return string(nullptr, nullptr);
      default:
        return bare();
    }
  }

  // `out` is set only for the object being read; nested objects are validated, not mapped.
  bool object(int depth, JsonMembers* out) {
    ++pos_;  // '{'
    skip_ws();
    // The only place where a closing brace may stand without a member before it. After a comma the
    // loop insists on a key, so {"a":1,} is refused.
    if (at('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string_view name;
      bool escaped = false;
      if (!at('"') || !string(&name, &escaped) || escaped) return false;
      skip_ws();
      if (!at(':')) return false;
      ++pos_;
      skip_ws();
      const std::size_t start = pos_;
      if (!value(depth + 1)) return false;
      // A repeated key rejects the text, but only in the object being mapped; in nested objects
      // duplicates go unnoticed, as no names are kept there.
      if (out && !out->emplace(name, t_.substr(start, pos_ - start)).second) return false;
      skip_ws();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      // Tolerated before a key as everywhere else between tokens: clients commonly send ", ".
      skip_ws();
    }
  }

  bool array(int depth) {
    ++pos_;  // '['
    skip_ws();
    if (at(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_ws();
      if (at(']')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      skip_ws();
    }
  }

  // Finds the closing quote and checks escapes without decoding them: content is the raw text
  // between the quotes. Either output may be null.
  bool string(std::string_view* content, bool* escaped) {
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    bool any_escape = false;
    while (pos_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        if (content) *content = t_.substr(start, pos_ - start);
        if (escaped) *escaped = any_escape;
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      any_escape = true;
      if (++pos_ >= t_.size()) return false;
      const char e = t_[pos_];
      if (e == 'u') {
        // pos_ is on the 'u', so five bytes must remain: it and four hex digits. Surrogate pairs
        // are not matched up.
        if (t_.size() - pos_ < 5) return false;
        for (std::size_t i = 1; i <= 4; ++i)
          if (!is_hex(t_[pos_ + i])) return false;
        pos_ += 5;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        ++pos_;
      } else {
        return false;
      }
    }
    return false;  // unterminated
  }

  // Takes everything up to the next delimiter as one token, so 1.5, 1e3 and true"x" fail as a
  // whole.
  bool bare() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && !ends_bare_token(t_[pos_])) ++pos_;
    const std::string_view token = t_.substr(start, pos_ - start);
    return token == "true" || token == "false" || token == "null" || is_json_integer(token);
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_json_integer(std::string_view t) {
  // "-0" passes, while "-" and "007" do not.
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), is_digit)) return false;
  return t.size() == 1 || t.front() != '0';
}

bool json_integer_fits_i64(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  auto magnitude = u64_parse_decimal(t);
  if (!magnitude) return false;
  // The negative side reaches one further: -9223372036854775808 fits, 9223372036854775808 does
  // not.
  return *magnitude <= (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1);
}

std::optional<JsonMembers> read_object(std::string_view text) { return Reader(text).read(); }

std::string json_tool_string(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(text.size() + 2);
  s.push_back('"');
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below 0x20
    // and be escaped wrongly.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        s.append("\\\\");
        break;
      case '"':
        s.append("\\\"");
        break;
      case '\n':
        s.append("\\n");
        break;
      case '\r':
        s.append("\\r");
        break;
      default:
        if (c < 0x20) {
          s.append("\\u00");
          s.push_back(hex_digits[c >> 4]);
          s.push_back(hex_digits[c & 0xF]);
        } else {
          s.push_back(ch);
        }
    }
  }
  s.push_back('"');
  return s;
}

}  // namespace kv
