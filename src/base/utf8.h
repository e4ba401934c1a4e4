// UTF-8 inside the program; UTF-16 only at the Win32 call.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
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
