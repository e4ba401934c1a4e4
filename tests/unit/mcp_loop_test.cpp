/*
 * Runs the engine's read loop on in-memory input and output, checking which lines get an answer
 * and with what status the loop ends. Input arrives in pieces of a chosen size, and written lines
 * are kept in order for comparison. Most tests go through serve(), which wires a one-tool server
 * to both ends and returns what the run left behind. The failure test builds the same parts by
 * hand, because it has to switch on a read or write error before the loop starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mcp/mcp_protocol.h"

namespace kv {
namespace {

// Input handed out in pieces of at most `piece` bytes, as a pipe may.
class StringInput final : public McpInput {
 public:
  StringInput(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  // Returns 0 once the data is used up, which the loop takes as end of input; with fail_at_end
  // set, that same moment gives a system error instead.
  Result<std::size_t> read_some(std::span<char> buf) override {
    ++reads;
    if (fail_at_end && pos_ == data_.size()) return fail(ErrorKind::system, 5);
    // With 5,000 bytes and a piece of 4,093, the reads give 4,093, then 907, then 0.
    const std::size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool fail_at_end = false;
  int reads = 0;

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

class RecordingOutput final : public McpOutput {
 public:
  // A refused line is not recorded, so lines holds just the answers that were accepted.
  Status write_line(std::string_view line) override {
    if (fail_writes) return fail(ErrorKind::broken_pipe);
    lines.emplace_back(line);
    return {};
  }
  bool fail_writes = false;
  std::vector<std::string> lines;
};

struct Served {
  bool ok;
  std::vector<std::string> lines;
  std::vector<std::string> dispatched;
};

// The dispatcher keeps a reference to s, so the server must not be used after this function
// returns. ok is true for any ending without an error, including the quiet end on an over-long
// line.
Served serve(const std::string& input, std::size_t piece = 65536) {
  Served s;
  ServerProfile p;
  p.server_name = "kv_test";
  p.tools = {{"alpha", "A.", true}};
  p.dispatcher = [&s](std::string_view name) {
    s.dispatched.emplace_back(name);
    // The text holds a real line feed, which would split the answer in two if it were written
    // unescaped.
    return ToolOutcome{false, "x\ny"};
  };
  McpServer server(p);
  StringInput in(input, piece);
  RecordingOutput out;
  s.ok = run_mcp(server, in, out).has_value();
  s.lines = out.lines;
  return s;
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
std::string pong(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{}})"
         "\n";
}
// A ping line of exactly `total` bytes including its line feed (padding is trailing whitespace).
std::string ping_of_length(int id, std::size_t total) {
  std::string s = ping(id);
  // The subtraction is unsigned, so total must exceed the length of the ping. ping(1) is 40 bytes,
  // so a total of 65,535 takes 65,494 spaces and the line feed.
  s.append(total - 1 - s.size(), ' ');
  return s + "\n";
}

// The limit counts the line feed when there is one: 65,535 bytes in all are answered, 65,536 are
// not. Cutting the last byte off ping_of_length() removes the line feed, which gives the same two
// lengths without it.
TEST(McpLoop, LineLengthLimit) {
  struct Case {
    const char* what;
    std::string input;
    bool ok;
    std::vector<std::string> lines;
  } cases[] = {
      {"65,535 bytes with LF is answered, and so is the next line",
       ping_of_length(1, 65535) + ping(2) + "\n",
       true,
       {pong(1), pong(2)}},
      {"65,536 bytes with LF ends quietly, the rest unread",
       ping(1) + "\n" + ping_of_length(2, 65536) + ping(3) + "\n",
       true,
       {pong(1)}},
      {"an over-long line without LF at the end of input",
       ping(1) + "\n" + std::string(70000, ' '),
       true,
       {pong(1)}},
      {"65,535 bytes without LF at the end of input",
       ping(1) + "\n" + ping_of_length(2, 65536).substr(0, 65535),
       true,
       {pong(1), pong(2)}},
      {"65,536 bytes without LF at the end of input ends quietly",
       ping(1) + "\n" + ping_of_length(2, 65537).substr(0, 65536),
       true,
       {pong(1)}},
      {"a last line without LF is answered", ping(1) + "\n" + ping(2), true, {pong(1), pong(2)}},
      {"CRLF line ends are whitespace", ping(1) + "\r\n" + ping(2) + "\r\n", true, {pong(1), pong(2)}},
      {"an empty line is answered as a parse error",
       "\n" + ping(2) + "\n",
       true,
       {"{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Richiesta MCP non "
        "supportata\"}}\n",
        pong(2)}},
      {"no input at all", "", true, {}},
      {"invalid UTF-8 ends with a failure and no answer",
       ping(1) + "\n" + "{\"x\":\"\xFF\"}\n" + ping(3) + "\n",
       false,
       {pong(1)}},
      {"invalid UTF-8 inside an over-long line is never looked at",
       ping(1) + "\n\xFF" + std::string(65535, ' ') + "\n",
       true,
       {pong(1)}},
      {"a truncated UTF-8 sequence on the last line", ping(1) + "\n\xE2\x82", false, {pong(1)}},
  };
  for (const auto& c : cases) {
    // The answers must not depend on how the input is cut. Single bytes split CRLF and UTF-8
    // sequences; with 4,093 the limit falls inside the 17th piece, as 16 pieces make 65,488 bytes.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}}) {
      if (piece == 1 && c.input.size() > 20000) continue;  // byte-at-a-time only for short inputs
      const Served s = serve(c.input, piece);
      EXPECT_EQ(s.ok, c.ok) << c.what << ", pieces of " << piece;
      EXPECT_EQ(s.lines, c.lines) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(McpLoop, ToolTextStaysOnOneLine) {
  const Served s =
      serve(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})") + "\n" +
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"alpha"}})" + "\n");
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.lines.size(), 2u);
  // In the raw string \n is a backslash and an n, so the only real line feed is the one that ends
  // the answer.
  EXPECT_EQ(s.lines[1],
            R"({"jsonrpc":"2.0","id":2,"result":{"isError":false,"content":[{"type":"text","text":"x\ny"}]}})"
            "\n");
}

TEST(McpLoop, InputAndOutputFailuresEndTheEngine) {
  ServerProfile p;
  p.server_name = "kv_test";
  p.tools = {{"alpha", "A.", true}};
  int calls = 0;
  p.dispatcher = [&calls](std::string_view) {
    ++calls;
    return ToolOutcome{};
  };
  {
    McpServer server(p);
    StringInput in(ping(1) + "\n" + ping(2), 65536);
    in.fail_at_end = true;  // the last line is buffered but the read that would end it fails
    RecordingOutput out;
    const Status st = run_mcp(server, in, out);
    // At a plain end of input the unterminated second ping would be answered; after a failed read
    // it is dropped and the error goes to the caller.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::system);
    EXPECT_EQ(out.lines, std::vector<std::string>{pong(1)});
  }
  {
    McpServer server(p);
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"alpha"}})";
    StringInput in(init + "\n" + call + "\n", 65536);
    RecordingOutput out;
    // The first write is the answer to initialize, so the loop has to stop before the tool call on
    // the second line.
    out.fail_writes = true;
    const Status st = run_mcp(server, in, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::broken_pipe);
    EXPECT_EQ(calls, 0);  // nothing more is read or run after a failed write
  }
}

}  // namespace
}  // namespace kv
