#include <sys/random.h>

#include <cerrno>

#include "base/error.h"
#include "base/random.h"

namespace kv {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("the system random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kv
