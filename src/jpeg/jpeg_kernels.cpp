// Picks the kernel set once per process.
#include "jpeg/jpeg_internal.h"

namespace kv::jpeg {

const Kernels& best_kernels() { return scalar_kernels(); }

}  // namespace kv::jpeg
