#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "mcp/stdio.h"

namespace kv {
namespace {

// The C runtime's low-level I/O: no stdio buffering, and in binary mode no newline translation
// and no end of input at Ctrl-Z.
class CrtInput final : public McpInput {
 public:
  explicit CrtInput(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(std::span<char> buf) override {
    const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(buf.size(), INT_MAX));
    const int n = _read(fd_, buf.data(), want);
    if (n < 0) return fail(ErrorKind::system, errno);
    return static_cast<std::size_t>(n);  // 0 also for a pipe whose writer has closed
  }

 private:
  int fd_;
};

class CrtOutput final : public McpOutput {
 public:
  explicit CrtOutput(int fd) : fd_(fd) {}
  Status write_line(std::string_view line) override {
    while (!line.empty()) {
      const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(line.size(), INT_MAX));
      const int n = _write(fd_, line.data(), want);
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
  if (_setmode(in_fd, _O_BINARY) == -1 || _setmode(out_fd, _O_BINARY) == -1)
    return fail(ErrorKind::system, errno);
  McpServer server(profile);
  CrtInput in(in_fd);
  CrtOutput out(out_fd);
  return run_mcp(server, in, out);
}

int run_mcp_stdio(const ServerProfile& profile) {
  return run_mcp_on_fds(profile, _fileno(stdin), _fileno(stdout)) ? 0 : 1;
}

}  // namespace kv
