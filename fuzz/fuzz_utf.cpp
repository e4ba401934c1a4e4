// UTF-8 and UTF-16 conversion against a reference written from the table of well-formed byte
// sequences, not from the decoder under test. The input is read both as UTF-8 and as UTF-16 code
// units (little-endian byte pairs): validity must agree with the reference, converted texts must be
// exactly the reference's, and every valid text must survive the round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Code points of s, or nothing when s is not well-formed: each lead byte admits exactly the
// listed range for its second byte, and 80..BF for every later one.
std::optional<std::vector<char32_t>> reference_decode_utf8(std::string_view s) {
  struct Form {
    std::uint8_t lead_lo, lead_hi, second_lo, second_hi;
    int length;
  };
  static constexpr Form forms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<std::uint8_t>(s[i]);
    const Form* form = nullptr;
    for (const Form& f : forms)
      if (lead >= f.lead_lo && lead <= f.lead_hi) form = &f;
    if (!form || s.size() - i < static_cast<std::size_t>(form->length)) return std::nullopt;
    char32_t cp = form->length == 1 ? lead : lead & (0x7F >> form->length);
    for (int k = 1; k < form->length; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
      const std::uint8_t lo = k == 1 ? form->second_lo : 0x80, hi = k == 1 ? form->second_hi : 0xBF;
      if (b < lo || b > hi) return std::nullopt;
      cp = cp << 6 | (b & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(form->length);
  }
  return out;
}

std::optional<std::vector<char32_t>> reference_decode_utf16(std::u16string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    const bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
    if (low) return std::nullopt;
    if (!high) {
      out.push_back(u);
      continue;
    }
    if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return std::nullopt;
    out.push_back(0x10000 + ((u - 0xD800) << 10) + (s[++i] - 0xDC00));
  }
  return out;
}

std::u16string reference_utf16(const std::vector<char32_t>& cps) {
  std::u16string s;
  for (char32_t c : cps) {
    if (c < 0x10000) {
      s.push_back(static_cast<char16_t>(c));
    } else {
      s.push_back(static_cast<char16_t>(0xD800 | (c - 0x10000) >> 10));
      s.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  return s;
}

std::string reference_utf8(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t c : cps) {
    int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static constexpr std::uint8_t lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
    s.push_back(static_cast<char>(len == 1 ? c : lead_bits[len] | c >> (6 * (len - 1))));
    for (int k = len - 2; k >= 0; --k) s.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto cps8 = reference_decode_utf8(bytes);
  check(kv::is_valid_utf8(bytes) == cps8.has_value());
  const auto wide = kv::utf8_to_utf16(bytes);
  check(wide.has_value() == cps8.has_value());
  if (wide) {
    check(*wide == reference_utf16(*cps8));
    check(kv::utf16_to_utf8(*wide) == std::string(bytes));
  }

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const auto cps16 = reference_decode_utf16(units);
  const auto narrow = kv::utf16_to_utf8(units);
  check(narrow.has_value() == cps16.has_value());
  if (narrow) {
    check(*narrow == reference_utf8(*cps16));
    check(kv::is_valid_utf8(*narrow));
    check(kv::utf8_to_utf16(*narrow) == units);
  }
  return 0;
}
