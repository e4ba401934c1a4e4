#include "app/console.h"

#include "base/fd_io.h"

namespace kv {

std::string read_stdin_line(std::size_t max) {
  (void)fd_set_binary(stdin_fd);
  std::string line;
  char c;
  // One byte at a time: the rest of a longer line stays unread.
  while (line.size() < max) {
    auto n = fd_read_some(stdin_fd, {&c, 1});
    if (!n || *n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

bool write_stdout(std::string_view text) {
  if (!fd_set_binary(stdout_fd)) return false;
  return fd_write_all(stdout_fd, text).has_value();
}

}  // namespace kv
