// One peer_result tool call end to end inside the tool server: the MCP request line in, a local
// control connection with its handshake, the command and the reply, the MCP answer line out,
// against a real session controller serving local control in this process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "app/local_control.h"
#include "desk/desk.h"
#include "mcp/mcp_protocol.h"
#include "mcp/peer_tools.h"
#include "peer/peer.h"

namespace {

void BM_PeerResultToolCall(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  kv::RefusingDesk desk;
  kv::PeerNode node(desk, kv::system_clock());
  auto server = kv::LocalControlServer::start([&](const std::string& c) { return node.run_command(c); });
  if (!server) {
    state.SkipWithError("local control did not start");
    return;
  }
  kv::McpServer mcp(kv::peer_profile([](std::string_view w) { return kv::send_local_command(w); }));
  mcp.handle_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"peer_result"}})";
  for (auto _ : state) {
    auto answer = mcp.handle_line(call);
    if (!answer || answer->find("\"IDLE\"") == std::string::npos) state.SkipWithError("unexpected answer");
  }
  (*server)->stop_and_remove_file();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PeerResultToolCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
