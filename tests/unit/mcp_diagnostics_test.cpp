/*
 * Checks the two diagnostics tools at three levels: called directly, through an McpServer fed
 * JSON-RPC lines, and as a bare tool table. Data flows from a fetch callback that yields an
 * optional sample to a summary callback that turns the sample into text. Both callbacks are
 * replaced here, which keeps the expected texts fixed. An empty optional means nothing is shared;
 * a filled one is the shared sample.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/diagnostics_tools.h"

namespace kv {
namespace {

// The engine test pastes this between JSON quotes without escaping it, so the text must stay free
// of quotes, backslashes and control characters.
constexpr char not_shared_text[] =
    "Nessun riepilogo condiviso. Nel pannello Windows scegli Analizza PC, verifica i dati e premi Condividi "
    "MCP.";

std::string fake_summary(const SystemSample& s) {
  return "build " + std::to_string(s.build) + "\nsampled " + std::to_string(s.sampled_at);
}

// The share is asked for at every call, so one that ends between two calls is seen at the second.
TEST(DiagnosticsTools, TextsFollowTheShareAtEachCall) {
  const SystemSample sample{22631, 8, 7, 16000, 9000, 500000, 120000, 61, 4, 1700000000};
  std::vector<std::optional<SystemSample>> shares = {std::nullopt, std::nullopt, sample,
                                                     sample,       std::nullopt, std::nullopt};
  std::size_t fetches = 0;
  // at() throws once the six entries are used up, so a tool that fetches too often cannot read
  // past the vector.
  const FetchSharedSample fetch = [&]() { return shares.at(fetches++); };
  const SummaryText summary = fake_summary;
  // Row i meets shares[i]. Without a share the status tool still succeeds and only the summary
  // tool flags an error, although both return the same text.
  const struct {
    const char* tool;
    ToolOutcome outcome;
  } calls[] = {
      {"assist_status", {false, not_shared_text}},
      {"assist_summary", {true, not_shared_text}},
      {"assist_status", {false, "Riepilogo autorizzato disponibile."}},
      {"assist_summary", {false, "build 22631\nsampled 1700000000"}},
      {"assist_summary", {true, not_shared_text}},
      {"assist_status", {false, not_shared_text}},
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(run_diagnostics_tool(calls[i].tool, fetch, summary), calls[i].outcome) << i;
    // Holds for both tools, with or without a share: exactly one fetch per call.
    EXPECT_EQ(fetches, i + 1);
  }
}

TEST(DiagnosticsTools, ServedByTheEngine) {
  std::optional<SystemSample> share;
  // The lambda captures share by reference, so assigning it further down changes what this same
  // server sees.
  McpServer server(diagnostics_profile([&]() { return share; }, fake_summary));
  EXPECT_EQ(
      server.handle_line(
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"kestro_diagnostics","version":"1.5.0"}}})");
  EXPECT_EQ(server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":["
            "{\"name\":\"assist_status\",\"description\":\"Disponibilit\xC3\xA0 del riepilogo Windows "
            "autorizzato nel pannello locale. Nessuna "
            "raccolta.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":"
            "false},\"annotations\":{\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
            "\"openWorldHint\":false}},"
            "{\"name\":\"assist_summary\",\"description\":\"Legge solo il campione autorizzato di CPU, RAM, "
            "spazio Windows, uptime, build e stato del servizio di stampa. Non avvia "
            "scansioni.\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":"
            "false},\"annotations\":{\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
            "\"openWorldHint\":false}}"
            "]}}");
  const std::string summary_call =
      R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"assist_summary","arguments":{}}})";
  EXPECT_EQ(server.handle_line(summary_call),
            std::string(
                R"({"jsonrpc":"2.0","id":"s","result":{"isError":true,"content":[{"type":"text","text":")") +
                not_shared_text + "\"}]}}");
  // Zero fields, sampled_at included, still count as a shared sample: the optional alone decides
  // presence, hence "sampled 0" without an error.
  share = SystemSample{19045, 4, 101, 0, 0, 0, 0, 5, 0, 0};
  EXPECT_EQ(
      server.handle_line(summary_call),
      R"({"jsonrpc":"2.0","id":"s","result":{"isError":false,"content":[{"type":"text","text":"build 19045\nsampled 0"}]}})");
}

TEST(DiagnosticsTools, TableNeedsNoEscaping) {
  // Null callbacks suffice because only the table is read and no tool runs.
  const ServerProfile p = diagnostics_profile(nullptr, nullptr);
  ASSERT_EQ(p.tools.size(), 2u);
  for (const ToolSpec& t : p.tools) {
    EXPECT_TRUE(t.read_only);
    // Equality means that escaping adds nothing but the outer quotes.
    EXPECT_EQ(json_tool_string(t.description), "\"" + t.description + "\"");
  }
}

}  // namespace
}  // namespace kv
