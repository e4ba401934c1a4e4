// UTF-8 inside the program, NUL-terminated UTF-16 only at the Win32 call: the one conversion
// layer for every _win file. Windows-only (wchar_t is UTF-16 there).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Nothing for invalid UTF-8. c_str() of the result is what a W function takes.
std::optional<std::wstring> to_wide(std::string_view utf8);
// For texts of our own (titles, button labels, questions): invalid UTF-8, which only a bug can
// produce, becomes U+FFFD per bad sequence rather than an empty or cut text.
std::wstring to_wide_lossy(std::string_view utf8);
// Nothing for an unpaired surrogate.
std::optional<std::string> from_wide(std::wstring_view utf16);
// For texts read from the system (window texts, error messages): unpaired surrogates become U+FFFD.
std::string from_wide_lossy(std::wstring_view utf16);

}  // namespace kv
