#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "mcp/stdio.h"

namespace kv {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The descriptor loop end to end over real pipes: end of input when the writer closes, a last line
// without LF, and bytes passed unchanged both ways.
TEST(McpStdio, ServesOverPipes) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\r\n\x1a\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  ServerProfile p;
  p.server_name = "kv_test";
  EXPECT_TRUE(run_mcp_on_fds(p, in[0], out[1]));
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(read_all(out[0]),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Richiesta MCP non "
            "supportata\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  ::close(out[0]);
}

TEST(McpStdio, ClosedOutputIsAFailure) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the answers
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  ServerProfile p;
  p.server_name = "kv_test";
  // gtest does not ignore SIGPIPE; the stdio entry point does, so do the same here.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  const Status st = run_mcp_on_fds(p, in[0], out[1]);
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, ErrorKind::broken_pipe);
  ::close(in[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace kv
