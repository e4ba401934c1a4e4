// UTF-8 inside the program; UTF-16 only at the Win32 call.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
// The code point of the UTF-8 sequence at s[i] and its length; nothing when the bytes there are
// not a well-formed sequence (overlong, surrogate, above U+10FFFF, cut short).
struct Utf8Char {
  char32_t cp;
  std::size_t len;
};
std::optional<Utf8Char> decode_utf8_at(std::string_view s, std::size_t i);
// A Unicode scalar value appended as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Nothing for invalid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view s);
// Nothing for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);

// ASCII whitespace: space, tab, CR, LF, VT, FF.
bool is_ascii_space(char c);
// Leading and trailing ASCII whitespace removed.
std::string_view trim_ascii(std::string_view s);
// The words of s between runs of ASCII whitespace.
std::vector<std::string_view> split_ascii_words(std::string_view s);

}  // namespace kv
