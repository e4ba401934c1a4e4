// Picks the kernel set once per process: AVX2 where the processor and the system support it,
// else SSE2, which is part of x86-64 and needs no check. KV_JPEG_KERNELS=scalar|sse2|avx2 forces
// one (for running the tests on each path of a build); a name this processor cannot run, or an
// unknown one, leaves the choice automatic.
#include <cstdlib>
#include <cstring>

#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {

const Kernels* kernels_named(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, "scalar") == 0) return &scalar_kernels();
  if (std::strcmp(name, "sse2") == 0) return &sse2_kernels();
  if (std::strcmp(name, "avx2") == 0) return avx2_kernels();
  return nullptr;
}

const Kernels& best_kernels() {
  static const Kernels* const best = [] {
    if (const Kernels* forced = kernels_named(std::getenv(kernels_variable))) return forced;
    return avx2_kernels() ? avx2_kernels() : &sse2_kernels();
  }();
  return *best;
}

}  // namespace kv::jpeg
