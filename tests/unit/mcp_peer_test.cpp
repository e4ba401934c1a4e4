/*
 * Checks how a tool name becomes a command word for the local instance and how the reply becomes a
 * tool outcome. A lambda takes the place of the connection: it records the word it is given, then
 * returns a prepared reply or an error. The first tests call run_peer_tool() directly; a later one
 * sends JSON lines through McpServer with the same kind of sender behind peer_profile(). The
 * recorded words show how often the instance was contacted, and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/peer_tools.h"

namespace kv {
namespace {

// Expected whenever the send itself fails. It begins with "Apri ", so the same text arriving as a
// reply is classed as an error too.
constexpr char unreachable_text[] = "Apri Kestrovaline sul computer locale.";

// The reply text comes back unchanged either way and only the error flag depends on it. The
// comparison neither trims nor folds case: "BUSY" gives an error, while "BUSY DENIED" and
// "OFFLINE" with a trailing space are successes.
TEST(PeerTools, ReplyClassification) {
  struct Case {
    std::string reply;
    bool is_error;
  } cases[] = {
      {"BUSY", true},
      {"DENIED", true},
      {"INVALID", true},
      {"OFFLINE", true},
      {"CANCELLED", true},
      {"UNVERIFIED", true},
      {"UNAVAILABLE", true},
      {"AUTH_FAILED", true},
      {"NOT_CONFIRMED", true},
      {"COMMAND_FAILED", true},
      // An answer status word, but no failure: the state changed under the request.
      {"STATE_CHANGED", false},
      {"NO_ROUTE", false},
      // A failure word counts only as the whole reply, upper case.
      {"offline", false},
      {"Offline", false},
      {"OFFLINE ", false},
      {" OFFLINE", false},
      {"OFFLINE\n", false},
      {"NOT OFFLINE", false},
      {"BUSY DENIED", false},
      {"FAILED", false},
      // "Apri " as a prefix is always an error; the same four letters followed by anything else are not.
      {"Apri ", true},
      {"Apri la finestra", true},
      {unreachable_text, true},
      {"Apri", false},
      {"Aprire il pannello", false},
      {"Apri\tx", false},
      {"apri x", false},
      {" Apri x", false},
      // Ordinary replies pass through as successes, an empty one too.
      {"PENDING", false},
      {"CLOSED", false},
      {"CONNECTED", false},
      {"IDLE", false},
      {"", false},
      {"WINDOWS build 22631\nCPU 7%", false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the check below also proves that one call sends exactly one word.
    std::vector<std::string> sent;
    const SendLocalCommand send = [&](std::string_view word) -> Result<std::string> {
      sent.emplace_back(word);
      return c.reply;
    };
    EXPECT_EQ(run_peer_tool("peer_result", send), (ToolOutcome{c.is_error, c.reply})) << c.reply;
    EXPECT_EQ(sent, std::vector<std::string>{"RESULT"});
  }
}

TEST(PeerTools, EveryToolSendsItsWordAndReportsAnUnreachableInstance) {
  // The words cannot be worked out from the tool names: peer_print_start sends PRINT and
  // peer_disconnect sends STOP.
  const std::pair<const char*, const char*> tools[] = {
      {"peer_check", "CHECK"},       {"peer_summary", "SUMMARY"}, {"peer_power", "POWER"},
      {"peer_print_start", "PRINT"}, {"peer_result", "RESULT"},   {"peer_disconnect", "STOP"}};
  // These kinds must all end in the same outcome; the caller is not told which one occurred.
  for (const ErrorKind kind :
       {ErrorKind::connection_refused, ErrorKind::not_found, ErrorKind::timed_out, ErrorKind::invalid_data}) {
    std::vector<std::string> sent;
    const SendLocalCommand send = [&](std::string_view word) -> Result<std::string> {
      // Recorded before the failure is returned, so an attempt that fails still counts. A retry
      // would show up as a repeated word.
      sent.emplace_back(word);
      return fail(kind);
    };
    std::vector<std::string> expected;
    for (const auto& [tool, word] : tools) {
      EXPECT_EQ(run_peer_tool(tool, send), (ToolOutcome{true, unreachable_text})) << tool;
      expected.emplace_back(word);
    }
    // Six tools give six words in table order, one attempt each.
    EXPECT_EQ(sent, expected);
  }
}

// The name has to be looked up before anything is sent. The sender would answer PENDING, which
// counts as a success, so contacting it would change both the outcome and the count. An empty name
// is treated like an unknown one.
TEST(PeerTools, UnknownNameContactsNothing) {
  int calls = 0;
  const SendLocalCommand send = [&](std::string_view) -> Result<std::string> {
    ++calls;
    return std::string("PENDING");
  };
  EXPECT_EQ(run_peer_tool("peer_unknown", send), (ToolOutcome{true, "INVALID"}));
  EXPECT_EQ(run_peer_tool("", send), (ToolOutcome{true, "INVALID"}));
  EXPECT_EQ(calls, 0);
}

TEST(PeerTools, ServedByTheEngine) {
  std::vector<std::string> sent;
  // Used up from the front, one per send. There are just two, and front() on an empty vector is
  // undefined, so a third send must not happen.
  std::vector<Result<std::string>> replies = {std::string("CLOSED"), std::string("OFFLINE")};
  // The sender refers to sent and replies, which are declared before the server and so outlive it.
  McpServer server(peer_profile([&](std::string_view word) -> Result<std::string> {
    sent.emplace_back(word);
    // Copied out first, because erasing the element ends the life of what front() refers to.
    Result<std::string> r = replies.front();
    replies.erase(replies.begin());
    return r;
  }));
  // handle_line() takes and returns a line without its line feed; in the loop tests the written
  // answers do end with one.
  EXPECT_EQ(
      server.handle_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"),
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kestro_peer","version":"1.5.0"}}})");
  // Compared byte for byte, so the order of the tools and of the JSON members counts. peer_check
  // and peer_result are marked read-only and idempotent, the other four destructive,
  // peer_disconnect included. Accented letters stand as raw UTF-8, such as \xC3\xA0 for à.
  EXPECT_EQ(
      server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":["
      "{\"name\":\"peer_check\",\"description\":\"Verifica il collegamento al computer abbinato. Leggi poi "
      "peer_result.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
      "\"openWorldHint\":true}},"
      "{\"name\":\"peer_summary\",\"description\":\"Richiedi anteprima e consenso sul computer abbinato. "
      "Leggi poi "
      "peer_result.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":false,\"destructiveHint\":true,\"idempotentHint\":false,"
      "\"openWorldHint\":true}},"
      "{\"name\":\"peer_power\",\"description\":\"Richiedi livello batteria Windows o campione CPU Mac "
      "autorizzato. Leggi poi "
      "peer_result.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":false,\"destructiveHint\":true,\"idempotentHint\":false,"
      "\"openWorldHint\":true}},"
      "{\"name\":\"peer_print_start\",\"description\":\"Solo su richiesta esplicita, proponi avvio del "
      "servizio di stampa. Possibile ripresa di lavori in "
      "attesa.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":false,\"destructiveHint\":true,\"idempotentHint\":false,"
      "\"openWorldHint\":true}},"
      "{\"name\":\"peer_result\",\"description\":\"Leggi lo stato o l\xE2\x80\x99ultimo esito della sessione "
      "attiva.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
      "\"openWorldHint\":true}},"
      "{\"name\":\"peer_disconnect\",\"description\":\"Chiudi la sessione. Le azioni gi\xC3\xA0 autorizzate "
      "possono essere in "
      "corso.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},"
      "\"annotations\":{\"readOnlyHint\":false,\"destructiveHint\":true,\"idempotentHint\":false,"
      "\"openWorldHint\":true}}"
      "]}}");
  // Disconnecting twice sends STOP twice; the second reply is passed through as it comes.
  const std::string stop =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"peer_disconnect"}})";
  EXPECT_EQ(
      server.handle_line(stop),
      R"({"jsonrpc":"2.0","id":2,"result":{"isError":false,"content":[{"type":"text","text":"CLOSED"}]}})");
  // The same request now gets a failure word back, so isError turns true although the session was
  // already closed.
  EXPECT_EQ(
      server.handle_line(stop),
      R"({"jsonrpc":"2.0","id":2,"result":{"isError":true,"content":[{"type":"text","text":"OFFLINE"}]}})");
  // Two entries also show that initialize and tools/list contacted nothing.
  EXPECT_EQ(sent, (std::vector<std::string>{"STOP", "STOP"}));
}

// Names and descriptions are written into JSON unescaped, so none may need escaping.
TEST(PeerTools, TableNeedsNoEscaping) {
  // A null sender will do here, because only the table is read and no tool is run.
  const ServerProfile p = peer_profile(nullptr);
  ASSERT_EQ(p.tools.size(), 6u);
  for (const ToolSpec& t : p.tools) {
    // json_tool_string() returns the text in quotes, so it equals the plain text in quotes only
    // when nothing was escaped. A quote or backslash in the table would gain a backslash and fail
    // here.
    EXPECT_EQ(json_tool_string(t.name), "\"" + t.name + "\"");
    // Some descriptions hold non-ASCII letters, so this also needs their UTF-8 bytes to be left as
    // they are.
    EXPECT_EQ(json_tool_string(t.description), "\"" + t.description + "\"");
  }
}

}  // namespace
}  // namespace kv
