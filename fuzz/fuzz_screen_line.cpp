// The screen line "D {id} {payload}" as the session loop reads it. A reference decides from the
// text alone whether the identity is acceptable (an optional '+', decimal digits, at most 2^128 - 1
// by comparing digit strings); the parser must agree, read the same number, and hand back the rest
// of the line after the first blank, unchanged and inside the given text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/u128.h"
#include "peer/session_loop.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::string_view u128_max_decimal = "340282366920938463463374607431768211455";

// The identity's digits without sign and leading zeros ("0" for zero), or nothing when invalid.
std::optional<std::string> reference_identity(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > u128_max_decimal.size() || (s.size() == u128_max_decimal.size() && s > u128_max_decimal))
    return std::nullopt;
  return std::string(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto parsed = kv::parse_screen_line(rest);

  const std::size_t blank = rest.find(' ');
  const auto identity =
      blank == std::string_view::npos ? std::nullopt : reference_identity(rest.substr(0, blank));
  check(parsed.has_value() == identity.has_value());
  if (!parsed) return 0;
  check(kv::u128_to_decimal(parsed->id) == *identity);
  check(parsed->payload.data() == rest.data() + blank + 1 && parsed->payload.size() == size - blank - 1);

  // What the other side writes for this identity and payload reads back the same.
  const std::string written = kv::u128_to_decimal(parsed->id) + " " + std::string(parsed->payload);
  const auto again = kv::parse_screen_line(written);
  check(again && again->id == parsed->id && again->payload == parsed->payload);
  return 0;
}
