// Picks the kernel set once per process. SSE2 is part of x86-64, so it needs no check.
#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {

const Kernels& best_kernels() { return sse2_kernels(); }

}  // namespace kv::jpeg
