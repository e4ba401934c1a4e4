#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "mcp/stdio.h"

namespace kv {
namespace {

class FdInput final : public McpInput {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(std::span<char> buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(ErrorKind::system, errno);
    }
  }

 private:
  int fd_;
};

// Unbuffered: each answer reaches the descriptor before the next line is read.
class FdOutput final : public McpOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write_line(std::string_view line) override {
    while (!line.empty()) {
      const ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(errno == EPIPE ? ErrorKind::broken_pipe : ErrorKind::system, errno);
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Status run_mcp_on_fds(const ServerProfile& profile, int in_fd, int out_fd) {
  McpServer server(profile);
  FdInput in(in_fd);
  FdOutput out(out_fd);
  return run_mcp(server, in, out);
}

int run_mcp_stdio(const ServerProfile& profile) {
  // A client that goes away must end the engine with a write failure, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return run_mcp_on_fds(profile, STDIN_FILENO, STDOUT_FILENO) ? 0 : 1;
}

}  // namespace kv
