// Unsigned 128-bit values: session identities and relay rooms. Decimal inside session lines,
// 32 lower-case hex digits inside invites, 16 big-endian bytes in the relay hello.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

using u128 = unsigned __int128;

std::string u128_to_decimal(u128 v);
std::string u128_to_hex32(u128 v);  // always exactly 32 lower-case digits
// Plain decimal digits, an optional leading '+', no other characters; nothing on overflow.
std::optional<u128> u128_parse_decimal(std::string_view s);
// Exactly 32 hex digits of either case.
std::optional<u128> u128_parse_hex32(std::string_view s);
u128 u128_from_be(std::span<const std::uint8_t, 16> b);
u128 u128_from_le(std::span<const std::uint8_t, 16> b);
std::array<std::uint8_t, 16> u128_to_be(u128 v);

// Unsigned 64-bit decimal, optional leading '+'; nothing on overflow or any other character.
std::optional<std::uint64_t> u64_parse_decimal(std::string_view s);

}  // namespace kv
