#include "base/win_text_win.h"

#include "base/utf8.h"

namespace kv {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 texts are UTF-16");

std::optional<std::wstring> to_wide(std::string_view utf8) {
  auto u = utf8_to_utf16(utf8);
  if (!u) return std::nullopt;
  return std::wstring(u->begin(), u->end());
}

std::wstring to_wide_lossy(std::string_view utf8) {
  if (auto w = to_wide(utf8)) return *std::move(w);
  // Rare path: convert piece by piece, replacing each byte that starts no valid sequence.
  std::wstring out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    if (i + len <= utf8.size()) {
      if (auto piece = utf8_to_utf16(utf8.substr(i, len))) {
        out.append(piece->begin(), piece->end());
        i += len;
        continue;
      }
    }
    out.push_back(L'\xFFFD');
    ++i;
  }
  return out;
}

std::optional<std::string> from_wide(std::wstring_view utf16) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string from_wide_lossy(std::wstring_view utf16) {
  std::wstring clean(utf16);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const wchar_t c = clean[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF) {
      ++i;  // a valid pair
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      clean[i] = L'\xFFFD';
    }
  }
  return from_wide(clean).value_or(std::string());
}

}  // namespace kv
