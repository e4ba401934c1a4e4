#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// 0-15 for a hex digit of either case, -1 otherwise.
int hex_digit_value(char c);
std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case
// Exactly out.size() * 2 hex digits of either case; false (out untouched in part) otherwise.
bool parse_hex_into(std::string_view s, std::span<std::uint8_t> out);
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view s);

}  // namespace kv
