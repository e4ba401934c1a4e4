// Raw reads and writes on C runtime descriptors (standard input and output of the tool modes).
// No stdio buffering, so each answer reaches the descriptor before the next line is read.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kv {

constexpr int stdin_fd = 0;
constexpr int stdout_fd = 1;

// Up to buf.size() bytes; 0 at end of input. Interrupted reads are retried.
Result<std::size_t> fd_read_some(int fd, std::span<char> buf);
// All of data; a reader that went away is broken_pipe.
Status fd_write_all(int fd, std::string_view data);
// Windows: binary mode, so that no "\r" is ever added or swallowed and Ctrl-Z is no end of
// input. Nothing elsewhere.
Status fd_set_binary(int fd);
// POSIX: a reader that goes away makes writes fail instead of killing the process with SIGPIPE.
// Nothing on Windows.
void ignore_broken_pipe_signal();

}  // namespace kv
