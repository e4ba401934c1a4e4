/*
 * Unbuffered descriptor reads and writes over the POSIX calls, repeating those that a signal
 * interrupts.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/fd_io.h"

namespace kv {

Result<std::size_t> fd_read_some(int fd, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(ErrorKind::system, errno);
  }
}

Status fd_write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno == EPIPE ? ErrorKind::broken_pipe : ErrorKind::system, errno);
    // A write may take only part of the data: 10 bytes with 4 written leave 6 for the next turn.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status fd_set_binary(int) { return {}; }

// With the signal ignored, write() fails with EPIPE, which fd_write_all reports as broken_pipe.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kv
