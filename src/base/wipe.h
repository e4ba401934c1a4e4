// Clearing secrets in a way the optimiser cannot drop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

void secure_wipe(void* p, std::size_t n);
template <class T, std::size_t N>
void secure_wipe(std::span<T, N> s) {
  secure_wipe(s.data(), s.size_bytes());
}

// Constant-time equality of two byte ranges of the same length.
bool ct_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

}  // namespace kv
