/*
 * Unbuffered descriptor reads and writes over the C runtime's _read and _write, whose int results
 * bound how much one call can move.
 */
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/fd_io.h"

namespace kv {

Result<std::size_t> fd_read_some(int fd, std::span<char> buf) {
  const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(buf.size(), INT_MAX));
  for (;;) {
    const int n = _read(fd, buf.data(), want);
    if (n >= 0) return static_cast<std::size_t>(n);  // 0 also for a pipe whose writer has closed
    if (errno != EINTR) return fail(ErrorKind::system, errno);
  }
}

Status fd_write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Longer data goes out in several turns: of 3,000,000,000 bytes, 2,147,483,647 are offered
    // first and the rest follows.
    const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = _write(fd, data.data(), want);
    if (n <= 0) return fail(errno == EPIPE ? ErrorKind::broken_pipe : ErrorKind::system, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status fd_set_binary(int fd) {
  if (_setmode(fd, _O_BINARY) == -1) return fail(ErrorKind::system, errno);
  return {};
}

// Windows has no SIGPIPE; a write to a closed pipe returns an error without any setup.
void ignore_broken_pipe_signal() {}

}  // namespace kv
