// Hex fields of the test vector files as bytes; a malformed field fails the test that reads it.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.h"
#include "support/json_lite.h"

namespace kvtest {

inline std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  auto b = kv::parse_hex(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(std::vector<std::uint8_t>{});
}
inline std::vector<std::uint8_t> hex_bytes(const Json& j) { return hex_bytes(j.str); }

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(const std::string& hex) {
  std::array<std::uint8_t, N> a{};
  EXPECT_TRUE(kv::parse_hex_into(hex, a)) << hex;
  return a;
}
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(const Json& j) {
  return hex_array<N>(j.str);
}

}  // namespace kvtest
