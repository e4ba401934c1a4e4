/*
 * Drives the MCP engine through handle_line, one input line in and an optional answer line out,
 * then checks its object reader and string escaper on their own. Small builders assemble request
 * and answer lines from raw JSON fragments, and a fixture supplies two tools plus a log of
 * dispatched names. The server keeps state between lines: tools answer only after a successful
 * initialize, which is accepted once. Tests therefore either replay an ordered script on one
 * server or build a new fixture and server for each case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_protocol.h"

namespace kv {
namespace {

// The id is raw JSON text, so a string id must arrive with its own quotes, as in err(R"("k")",
// -32600). The message is the same for every code; only the number tells failures apart.
std::string err(const std::string& id, int code) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":\"Richiesta MCP non supportata\"}}";
}
// Both arguments are inserted as raw JSON, unescaped, so the result must already be a complete
// value such as {}.
std::string ok(const std::string& id, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}";
}
std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }
// The id is fixed at 9, which is why the expected tool results and errors for these calls carry 9
// as well.
std::string call(const std::string& params) {
  return R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)" + params + "}";
}
// A member nested `levels` arrays deep: the outermost array is at depth 1.
std::string nested(int levels, const std::string& inner) {
  // With an empty inner text the deepest value is the last array, so nested(20, "") reaches depth
  // 20. An inner value sits one level deeper: nested(19, "7") puts the 7 at depth 20 and
  // nested(20, "7") at depth 21, just over the limit.
  return R"({"jsonrpc":"2.0","id":1,"method":"ping","deep":)" + std::string(levels, '[') + inner +
         std::string(levels, ']') + "}";
}

// Mixes each kind of character the escaper treats differently: tab, quote, backslash, CR, LF,
// another control byte and a two-byte UTF-8 letter.
const char tool_text[] = "a\tb \"q\" \\ c\r\nd\x01\xC3\xA9";
const char tool_text_json[] = R"("a\u0009b \"q\" \\ c\r\nd\u0001)"
                              "\xC3\xA9\"";

// The dispatcher made by profile() holds a pointer to this object, so a fixture must stay in place
// and outlive its server. The tests declare it before the server, which means it is destroyed
// after it.
struct Fixture {
  // Keeps the names in call order over the whole script, so one comparison at the end catches both
  // a skipped and an extra dispatch.
  std::vector<std::string> dispatched;
  ServerProfile profile() {
    ServerProfile p;
    p.server_name = "kv_test";
    // Applies to the whole profile: both tools list openWorldHint as true.
    p.open_world = true;
    // The last field is the read-only flag, and three listed hints follow from it. For alpha, true
    // gives readOnlyHint true, destructiveHint false and idempotentHint true; for beta all three
    // are reversed.
    p.tools = {{"alpha", "Prima \xE2\x80\x99 prova.", true}, {"beta", "Seconda.", false}};
    p.dispatcher = [this](std::string_view name) {
      // Stores an owned string, so the log does not depend on how long the view stays valid.
      dispatched.emplace_back(name);
      // Any name other than alpha gets the DENIED outcome, so an unknown tool must be refused
      // before this point; the log would show it if it were not.
      return name == "alpha" ? ToolOutcome{false, tool_text} : ToolOutcome{true, "DENIED"};
    };
    return p;
  }
};

// The tool text travels as an escaped JSON string inside the content array, so this also covers
// escaping on the way through the engine.
const std::string alpha_result =
    ok("9", std::string(R"({"isError":false,"content":[{"type":"text","text":)") + tool_text_json + "}]}");
// A tool that reports failure still yields a result with isError true, not a JSON-RPC error
// object.
const std::string beta_result = ok("9", R"({"isError":true,"content":[{"type":"text","text":"DENIED"}]})");

// One server, requests in order: the engine's state (initialized or not) matters.
TEST(McpEngine, RequestTable) {
  struct Step {
    std::string line;
    // An empty optional means no answer at all, which is what a request without an id gets, even
    // when its method or params are wrong.
    std::optional<std::string> answer;
  };
  // A line that fails to parse is answered with id null even if a valid id stood in it, because
  // the object is rejected as a whole.
  const std::string parse = err("null", -32700);
  // An id that is present but unusable cannot be echoed, so the answer carries null; id null
  // itself lands here and is not a notification. The 64-bit range applies to ids only:
  // 9223372036854775808 is refused as an id, yet a 39-digit integer passes as the value of x.
  const std::string bad_id = err("null", -32600);
  // The first failing check decides the answer: syntax, then a missing id (silence), a bad id,
  // jsonrpc, params, and last the method. Method "nope" with params "x" therefore gives -32602,
  // not -32601. Rows above the initialize row run uninitialized, so moving a tools request with an
  // id across it changes its answer.
  const std::vector<Step> steps = {
      // Before initialize: ping works, notifications are silent, tools are not yet reachable.
      {ping("1"), ok("1", "{}")},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","id":5})", err("5", -32601)},
      {R"({"method":"bogus","params":[1],"jsonrpc":"1"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"alpha"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","Id":1,"method":"ping"})", std::nullopt},  // names compare byte-wise
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", err("2", -32601)},
      {call(R"({"name":"alpha"})"), err("9", -32601)},
      // Lines that are not one acceptable object.
      {"", parse},
      {"\n", parse},
      {" \t\r\n", parse},
      {"\xEF\xBB\xBF" + ping("1"), parse},  // byte-order mark
      {"\xC2\xA0" + ping("1"), parse},      // no-break space is not whitespace
      {ping("1") + " {}", parse},
      {ping("1") + "x", parse},
      {"[1]", parse},
      {R"("ping")", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping",})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"ping"})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":[1,]})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":[1 2]})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"open)", parse},
      // Whitespace between tokens and around the object is allowed: space, tab, CR, LF only.
      {" \t{ \"jsonrpc\" : \"2.0\" ,\t\"id\" :\r\n3, \"method\":\"ping\" , \"x\" : [ 1 , { } , [ ] ] }\r\n",
       ok("3", "{}")},
      // Bare tokens: true, false, null and integers only.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":[true,false,null,0,-0,-12,340282366920938463463374607431768211456]})",
       ok("1", "{}")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":+1})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":1.5})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":1e3})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":01})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":-})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":True})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":nul})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":'a'})", parse},
      // Strings: the escapes JSON has, nothing else, and no raw control characters.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"\"\\\/\b\f\n\r\t\u00e9\uD83D","y":"é"})",
       ok("1", "{}")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"\x41"})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"\u12"})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"\u12G4"})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"\)", parse},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"a\tb\"}", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":"a)" + std::string(1, '\0') + R"(b"})", parse},
      // A key with an escape rejects at any depth; duplicates only matter in the object being read.
      {R"({"id\u0041":1})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":[{"k\u0041":1}]})", parse},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","x":{"a":1,"a":2}})", ok("1", "{}")},
      // Depth: a value at depth 20 is accepted, at depth 21 the whole line is rejected.
      {nested(20, ""), ok("1", "{}")},
      {nested(19, "7"), ok("1", "{}")},
      {nested(21, ""), parse},
      {nested(20, "7"), parse},
      // Ids: any string, or an integer within signed 64 bits, echoed exactly as written.
      {ping("-9223372036854775808"), ok("-9223372036854775808", "{}")},
      {ping("9223372036854775807"), ok("9223372036854775807", "{}")},
      {ping("-0"), ok("-0", "{}")},
      {ping(R"("a\u0041")"), ok(R"("a\u0041")", "{}")},
      {ping(R"("")"), ok(R"("")", "{}")},
      {ping("9223372036854775808"), bad_id},
      {ping("-9223372036854775809"), bad_id},
      {ping("99999999999999999999999"), bad_id},
      {ping("null"), bad_id},
      {ping("true"), bad_id},
      {ping("{}"), bad_id},
      {ping("[1]"), bad_id},
      {ping("1.0"), parse},
      {ping("1e2"), parse},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", parse},
      // jsonrpc must be exactly "2.0"; the bad-id answer wins over it.
      {R"({"jsonrpc":"2.1","id":4,"method":"ping"})", err("4", -32600)},
      {R"({"id":"k","method":"ping"})", err(R"("k")", -32600)},
      {R"({"jsonrpc":"2.\u0030","id":4,"method":"ping"})", err("4", -32600)},
      {R"({"jsonrpc":2.0,"id":4,"method":"ping"})", parse},
      {R"({"jsonrpc":"2.1","id":null,"method":"ping"})", bad_id},
      // params must be an object, checked for every method, before the method.
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[]})", err("6", -32602)},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":null})", err("6", -32602)},
      {R"({"jsonrpc":"2.0","id":6,"method":"nope","params":"x"})", err("6", -32602)},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"a":1,"a":2}})", err("6", -32602)},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"cursor":"x"}})", ok("6", "{}")},
      // Methods compare as raw text: no escapes, no other case, no other types.
      {R"({"jsonrpc":"2.0","id":7})", err("7", -32601)},
      {R"({"jsonrpc":"2.0","id":7,"method":"\u0070ing"})", err("7", -32601)},
      {R"({"jsonrpc":"2.0","id":7,"method":"PING"})", err("7", -32601)},
      {R"({"jsonrpc":"2.0","id":7,"method":5})", err("7", -32601)},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", err("7", -32601)},
      // Initialize once; the version falls back for an unknown date.
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2030-01-01","capabilities":{},"clientInfo":{"name":"x","version":"1"}}})",
       ok("8",
          R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kv_test","version":"1.5.0"}})")},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       err("8", -32601)},
      {ping("1"), ok("1", "{}")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"abc"}})",
       ok("2",
          "{\"tools\":[{\"name\":\"alpha\",\"description\":\"Prima \xE2\x80\x99 prova.\",\"inputSchema\":"
          R"({"type":"object","properties":{},"additionalProperties":false},"annotations":)"
          R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}},)"
          R"({"name":"beta","description":"Seconda.","inputSchema":)"
          R"({"type":"object","properties":{},"additionalProperties":false},"annotations":)"
          R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true}}]})")},
      // tools/call: the forms that run the tool...
      {call(R"({"name":"alpha"})"), alpha_result},
      {call(R"({"name":"alpha","arguments":{}})"), alpha_result},
      {call(R"({ "arguments" : { } , "name" : "alpha" })"), alpha_result},
      {call(R"({"name":"alpha","_meta":{"progressToken":[1,{"a":"b"}]}})"), alpha_result},
      {call(R"({"name":"beta"})"), beta_result},
      // ...and those that do not.
      {call(R"({"name":"alpha","arguments":{"x":1}})"), err("9", -32602)},
      {call(R"({"name":"alpha","arguments":null})"), err("9", -32602)},
      {call(R"({"name":"alpha","arguments":[]})"), err("9", -32602)},
      {call(R"({"name":"alpha","cursor":"x"})"), err("9", -32602)},
      {call(R"({"name":"gamma"})"), err("9", -32602)},
      {call(R"({"name":"alph\u0061"})"), err("9", -32602)},
      {call(R"({"name":"ALPHA"})"), err("9", -32602)},
      {call(R"({"name":"alpha "})"), err("9", -32602)},
      {call(R"({"name":["alpha"]})"), err("9", -32602)},
      {call(R"({"arguments":{}})"), err("9", -32602)},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})", err("9", -32602)},
  };
  Fixture fx;
  McpServer server(fx.profile());
  // EXPECT lets the script run on after a mismatch, so one wrong state change, such as a failed
  // initialize, can make many later steps fail; look at the lowest step number first.
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(server.handle_line(steps[i].line), steps[i].answer) << "step " << i << ": " << steps[i].line;
  // Only the accepted calls reached the tool; notifications and rejected calls never did.
  EXPECT_EQ(fx.dispatched, (std::vector<std::string>{"alpha", "alpha", "alpha", "alpha", "beta"}));
}

TEST(McpEngine, VersionNegotiation) {
  struct Case {
    std::string params;  // empty: no params member
    std::string version;
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion" : "2025-06-18" })", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-03-2\u0036"})", "2025-11-25"},
      {R"({"protocolVersion":20250326})", "2025-11-25"},
      {R"({"protocolVersion":["2025-03-26"]})", "2025-11-25"},
      {R"({"capabilities":{"protocolVersion":"2025-03-26"}})", "2025-11-25"},
      {R"({})", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    // A second initialize on the same server would be answered with -32601, so each case needs its
    // own.
    Fixture fx;
    McpServer server(fx.profile());
    // An empty string leaves the member out entirely, which differs from the {} case, where params
    // exists but holds no version.
    const std::string params = c.params.empty() ? "" : ",\"params\":" + c.params;
    EXPECT_EQ(
        server.handle_line(R"({"jsonrpc":"2.0","id":"i","method":"initialize")" + params + "}\n"),
        ok(R"("i")",
           R"({"protocolVersion":")" + c.version +
               R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kv_test","version":"1.5.0"}})"))
        << c.params;
    // Holds for the fallback cases too: an unknown version does not stop the handshake.
    EXPECT_TRUE(server.initialized());
  }
}

// A rejected initialize does not initialize.
TEST(McpEngine, FailedInitializeLeavesEngineUninitialized) {
  Fixture fx;
  McpServer server(fx.profile());
  // The params check comes before the method takes effect, so an array stops initialize before any
  // state changes.
  EXPECT_EQ(server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})"),
            err("1", -32602));
  // Without an id this is a notification: it gets no answer and must not switch the state either.
  EXPECT_EQ(server.handle_line(R"({"jsonrpc":"2.0","method":"initialize"})"), std::nullopt);
  EXPECT_FALSE(server.initialized());
  // Confirms through behaviour what initialized() reports: the tools are still out of reach.
  EXPECT_EQ(server.handle_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), err("2", -32601));
}

TEST(McpReader, RecordsRawSpans) {
  // Whitespace is placed both around and inside values to show which of it is kept. The empty key
  // and the non-ASCII key are both legal.
  const std::string text =
      " {\"a\" : \"2.0\" ,\"b\":[ 1, {\"x\" : 2} ],\"c\":-0,\"\":{ },\"\xC3\xA9\":\"\\u00e9\"}\r\n";
  const auto m = read_object(text);
  // ASSERT stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(m);
  // Values are exact slices of the input: strings keep their quotes and escapes, and inner spaces
  // survive, while whitespace around a value is dropped. Keys come without quotes. Ids can be
  // echoed as written, -0 included, because nothing is decoded.
  EXPECT_EQ(*m, (JsonMembers{{"a", "\"2.0\""},
                             {"b", "[ 1, {\"x\" : 2} ]"},
                             {"c", "-0"},
                             {"", "{ }"},
                             {"\xC3\xA9", "\"\\u00e9\""}}));
}

// Only quotes, backslashes and bytes below 0x20 are escaped; 0x7f, the slash and UTF-8 bytes pass
// through. The explicit length 3 keeps the leading NUL in the input, which would otherwise end the
// string at once.
TEST(McpJsonString, ToolTextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {tool_text, tool_text_json},
      {"\\\"", R"("\\\"")"},
      {"\\n", R"("\\n")"},  // a backslash before n stays a backslash, not an escape
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"\xE2\x80\x99/", "\"\xE2\x80\x99/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_tool_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv
