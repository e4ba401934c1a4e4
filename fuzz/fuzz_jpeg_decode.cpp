// The viewer's decoder on hostile files: read_header and decode_bgrx with the viewer's limits must
// end in a picture or an error, never a crash, an out-of-bounds access or a hang. Also checked:
// a success has exactly width x height x 4 bytes within the limits, read_header agrees with it,
// and the scalar and fast kernels agree on the outcome and the pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::jpeg;
  const std::span<const std::uint8_t> file(data, size);
  const Limits viewer{2048, 2048, 12000000};
  auto header = read_header(file);
  std::vector<std::uint8_t> fast, plain;
  auto a = decode_bgrx_with(best_kernels(), file, viewer, fast);
  auto b = decode_bgrx_with(scalar_kernels(), file, viewer, plain);
  if (bool(a) != bool(b)) abort();
  if (!a) {
    if (a.error().code != b.error().code) abort();
    return 0;
  }
  if (!header || header->width != a->width || header->height != a->height ||
      header->components != a->components)
    abort();
  if (a->width == 0 || a->height == 0 || a->width > viewer.max_width || a->height > viewer.max_height)
    abort();
  if (fast.size() != std::size_t(a->width) * a->height * 4) abort();
  if (fast != plain) abort();
  return 0;
}
