// The MCP stdio engine: JSON-RPC 2.0, one request per line, four methods (initialize, ping,
// tools/list, tools/call). Both tool servers run this engine with their own ServerProfile. It reads
// requests with the strict JSON reader of mcp/json.h and echoes the spans it records (the id above
// all) byte for byte.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/json.h"
#include "version.h"

namespace kv {

// Longest line the engine answers is one byte shorter, line feed included.
inline constexpr std::size_t mcp_line_limit = 65536;

struct ToolSpec {
  std::string name;         // ASCII, nothing that needs JSON escaping
  std::string description;  // written without escaping: never a quote or backslash
  bool read_only = false;
};

struct ToolOutcome {
  bool is_error = false;
  std::string text;
  bool operator==(const ToolOutcome&) const = default;
};

struct ServerProfile {
  std::string server_name;
  std::string version{product_version};
  std::vector<ToolSpec> tools;  // the order of tools/list
  bool open_world = false;
  // Runs one tool; called only with a name from `tools`. May block.
  std::function<ToolOutcome(std::string_view name)> dispatcher;
};

// JSON-RPC error codes the engine answers with.
enum class McpError : int {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
};

class McpServer {
 public:
  explicit McpServer(ServerProfile profile);

  // One request line (its LF and any CR included or not) -> the answer line without its LF, or
  // nothing for a notification.
  std::optional<std::string> handle_line(std::string_view line);

  bool initialized() const { return initialized_; }
  const ServerProfile& profile() const { return profile_; }

 private:
  std::string initialize_result(const JsonMembers& params) const;
  std::string tools_list_result() const;
  std::optional<std::string> tools_call_result(const JsonMembers& params) const;

  ServerProfile profile_;
  bool initialized_ = false;
};

// Byte stream the engine reads from: up to buf.size() bytes, 0 at end of input.
class McpInput {
 public:
  virtual ~McpInput() = default;
  virtual Result<std::size_t> read_some(std::span<char> buf) = 0;
};

// Where answers go: each line written whole with its LF, then flushed.
class McpOutput {
 public:
  virtual ~McpOutput() = default;
  virtual Status write_line(std::string_view line_with_lf) = 0;
};

// Serves lines until input ends (success), a line of mcp_line_limit bytes or more arrives (success,
// not answered), or reading fails, a line is not UTF-8, or writing fails (failure).
Status run_mcp(McpServer& server, McpInput& in, McpOutput& out);

}  // namespace kv
