// bcrypt.h needs the types of windows.h, so the order is kept by hand.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "base/error.h"
#include "base/random.h"

namespace kv {

void random_bytes(std::span<std::uint8_t> out) {
  // BCryptGenRandom takes a ULONG count; draws here are small, but split anyway.
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = static_cast<ULONG>(out.size() - done > 0x10000000 ? 0x10000000 : out.size() - done);
    NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) fatal("the system random source failed");
    done += chunk;
  }
}

}  // namespace kv
