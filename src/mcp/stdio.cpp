#include "mcp/stdio.h"

#include "base/fd_io.h"

namespace kv {
namespace {

class FdInput final : public McpInput {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(std::span<char> buf) override { return fd_read_some(fd_, buf); }

 private:
  int fd_;
};

class FdOutput final : public McpOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write_line(std::string_view line) override { return fd_write_all(fd_, line); }

 private:
  int fd_;
};

}  // namespace

Status run_mcp_on_fds(const ServerProfile& profile, int in_fd, int out_fd) {
  if (auto r = fd_set_binary(in_fd); !r) return r;
  if (auto r = fd_set_binary(out_fd); !r) return r;
  McpServer server(profile);
  FdInput in(in_fd);
  FdOutput out(out_fd);
  return run_mcp(server, in, out);
}

int run_mcp_stdio(const ServerProfile& profile) {
  // A client that goes away must end the engine with a write failure, not a signal.
  ignore_broken_pipe_signal();
  return run_mcp_on_fds(profile, stdin_fd, stdout_fd) ? 0 : 1;
}

}  // namespace kv
