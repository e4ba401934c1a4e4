// Picks the kernel set once per process: AVX2 where the processor and the system support it,
// else SSE2, which is part of x86-64 and needs no check.
#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {

const Kernels& best_kernels() {
  static const Kernels* const best = avx2_kernels() ? avx2_kernels() : &sse2_kernels();
  return *best;
}

}  // namespace kv::jpeg
