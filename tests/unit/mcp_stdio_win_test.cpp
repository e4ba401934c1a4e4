#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <string>

#include "mcp/stdio.h"

namespace kv {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (int n; (n = _read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Both of the engine's descriptors start in text mode, as standard handles do. In text mode the C
// runtime would write "\r\n" for each answer's "\n" and end the input at the Ctrl-Z byte (0x1A),
// leaving the second ping unanswered; the engine must switch them to binary.
TEST(McpStdio, BinaryModeOverTextModePipes) {
  int in[2], out[2];
  ASSERT_EQ(_pipe(in, 65536, _O_TEXT), 0);
  ASSERT_EQ(_pipe(out, 65536, _O_TEXT), 0);
  _setmode(in[1], _O_BINARY);  // the test's own ends carry exact bytes
  _setmode(out[0], _O_BINARY);
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\r\n\x1a\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  ASSERT_EQ(_write(in[1], input.data(), static_cast<unsigned>(input.size())), static_cast<int>(input.size()));
  _close(in[1]);
  ServerProfile p;
  p.server_name = "kv_test";
  EXPECT_TRUE(run_mcp_on_fds(p, in[0], out[1]));
  _close(in[0]);
  _close(out[1]);
  EXPECT_EQ(read_all(out[0]),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Richiesta MCP non "
            "supportata\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  _close(out[0]);
}

}  // namespace
}  // namespace kv
