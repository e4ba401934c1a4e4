#include "base/wipe.h"

namespace kv {

void secure_wipe(void* p, std::size_t n) {
  volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
  while (n--) *v++ = 0;
  // Keep the stores from being treated as dead.
  asm volatile("" : : "r"(p) : "memory");
}

bool ct_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint8_t d = 0;
  for (std::size_t i = 0; i < n; ++i) d |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace kv
