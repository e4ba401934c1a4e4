#include "base/u128.h"

#include <algorithm>

#include "base/hex.h"

namespace kv {

std::string u128_to_decimal(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

std::string u128_to_hex32(u128 v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 31; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = digits[static_cast<int>(v & 0xF)];
    v >>= 4;
  }
  return s;
}

template <class T>
static std::optional<T> parse_unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  const T max = static_cast<T>(~T(0));
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    T d = static_cast<T>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<u128> u128_parse_decimal(std::string_view s) { return parse_unsigned_decimal<u128>(s); }
std::optional<std::uint64_t> u64_parse_decimal(std::string_view s) {
  return parse_unsigned_decimal<std::uint64_t>(s);
}

std::optional<u128> u128_parse_hex32(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  u128 v = 0;
  for (char c : s) {
    int d = hex_digit_value(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<u128>(d);
  }
  return v;
}

u128 u128_from_be(std::span<const std::uint8_t, 16> b) {
  u128 v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

u128 u128_from_le(std::span<const std::uint8_t, 16> b) {
  u128 v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

std::array<std::uint8_t, 16> u128_to_be(u128 v) {
  std::array<std::uint8_t, 16> b{};
  for (int i = 15; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return b;
}

}  // namespace kv
