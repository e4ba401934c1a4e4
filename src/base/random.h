// The system random source: BCryptGenRandom (system-preferred generator) on Windows, getrandom
// elsewhere. A failure stops the program: nothing here can go on without fresh keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/u128.h"

namespace kv {

void random_bytes(std::span<std::uint8_t> out);
// One 16-byte draw read as an unsigned 128-bit number (big-endian byte order).
u128 random_u128();
// The same, little-endian: the byte order of the web bridge's codes and keys.
u128 random_u128_le();

}  // namespace kv
