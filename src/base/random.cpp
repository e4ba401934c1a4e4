#include "base/random.h"

#include <array>

namespace kv {

u128 random_u128() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  return u128_from_be(b);
}

u128 random_u128_le() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  return u128_from_le(b);
}

}  // namespace kv
