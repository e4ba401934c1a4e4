/*
 * Serves JSON-RPC requests line by line: run_mcp cuts the input into lines, McpServer::handle_line
 * turns each into at most one answer, and the answer is written before the next line is handled.
 * Values are compared and echoed as raw JSON text, so string constants here carry their quotes.
 * The server's state is the initialized_ flag, which a successful initialize sets and the two
 * tools methods require. Tool calls end in the profile's dispatcher.
 */
#include "mcp/mcp_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"

namespace kv {
namespace {

constexpr std::string_view unsupported_request_message = "Richiesta MCP non supportata";
constexpr std::array<std::string_view, 4> protocol_versions = {"\"2024-11-05\"", "\"2025-03-26\"",
                                                               "\"2025-06-18\"", "\"2025-11-25\""};
constexpr std::string_view fallback_protocol_version = "\"2025-11-25\"";

// An absent member gives an empty view, which no real value can be, since the reader never records
// an empty span.
std::string_view member(const JsonMembers& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? std::string_view() : it->second;
}

std::string answer_result(std::string_view id, std::string_view result) {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id).append(",\"result\":").append(result).append("}");
  return s;
}

// The message is the same for every failure; only the code tells them apart.
std::string answer_error(std::string_view id, McpError code) {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id).append(",\"error\":{\"code\":").append(std::to_string(static_cast<int>(code)));
  s.append(",\"message\":\"").append(unsupported_request_message).append("\"}}");
  return s;
}

}  // namespace

McpServer::McpServer(ServerProfile profile) : profile_(std::move(profile)) {}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  const auto request = read_object(line);
  if (!request) return answer_error("null", McpError::parse_error);

  const auto id_it = request->find("id");
  // Comes before the other checks, so a message without an id gets no answer even when the rest of
  // it is malformed.
  if (id_it == request->end()) return std::nullopt;  // a notification is never answered
  const std::string_view id = id_it->second;
  // front() needs no emptiness check, as a recorded value has at least one byte. Accepted are
  // strings and 64-bit integers; null, true or an object as id is answered with id null.
  const bool id_ok = id.front() == '"' || (is_json_integer(id) && json_integer_fits_i64(id));
  if (!id_ok) return answer_error("null", McpError::invalid_request);

  if (member(*request, "jsonrpc") != "\"2.0\"") return answer_error(id, McpError::invalid_request);

  JsonMembers params;
  // Absent params leave the map empty, while params that are not an object, an array for instance,
  // are refused whatever the method.
  if (auto it = request->find("params"); it != request->end()) {
    auto read = read_object(it->second);
    if (!read) return answer_error(id, McpError::invalid_params);
    params = std::move(*read);
  }

  const std::string_view method = member(*request, "method");
  if (method == "\"ping\"") return answer_result(id, "{}");
  if (method == "\"initialize\"") {
    // A second initialize is refused, and the first one stays in force.
    if (initialized_) return answer_error(id, McpError::method_not_found);
    std::string answer = answer_result(id, initialize_result(params));
    initialized_ = true;
    return answer;
  }
  if (method == "\"tools/list\"") {
    if (!initialized_) return answer_error(id, McpError::method_not_found);
    return answer_result(id, tools_list_result());
  }
  if (method == "\"tools/call\"") {
    if (!initialized_) return answer_error(id, McpError::method_not_found);
    auto result = tools_call_result(params);
    if (!result) return answer_error(id, McpError::invalid_params);
    return answer_result(id, *result);
  }
  return answer_error(id, McpError::method_not_found);
}

std::string McpServer::initialize_result(const JsonMembers& params) const {
  const std::string_view asked = member(params, "protocolVersion");
  const bool known =
      std::find(protocol_versions.begin(), protocol_versions.end(), asked) != protocol_versions.end();
  std::string s = "{\"protocolVersion\":";
  // A listed version is echoed back. Anything else, including a missing one, gets the fallback, so
  // the version never makes initialize fail.
  s.append(known ? asked : fallback_protocol_version);
  s.append(",\"capabilities\":{\"tools\":{\"listChanged\":false}},\"serverInfo\":{\"name\":\"");
  s.append(profile_.server_name).append("\",\"version\":\"").append(profile_.version).append("\"}}");
  return s;
}

std::string McpServer::tools_list_result() const {
  std::string s = "{\"tools\":[";
  bool first = true;
  for (const ToolSpec& t : profile_.tools) {
    if (!first) s.push_back(',');
    first = false;
    // Name and description are inserted without escaping, so a profile must supply text that is
    // already valid inside a JSON string.
    s.append("{\"name\":\"").append(t.name).append("\",\"description\":\"").append(t.description);
    s.append("\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},");
    s.append("\"annotations\":{\"readOnlyHint\":").append(json_bool(t.read_only));
    s.append(",\"destructiveHint\":").append(json_bool(!t.read_only));
    // All hints except openWorldHint derive from the one read_only flag.
    s.append(",\"idempotentHint\":").append(json_bool(t.read_only));
    s.append(",\"openWorldHint\":").append(json_bool(profile_.open_world)).append("}}");
  }
  s.append("]}");
  return s;
}

// Nothing when the call's parameters are not acceptable (-32602).
std::optional<std::string> McpServer::tools_call_result(const JsonMembers& params) const {
  const std::string_view name = member(params, "name");
  const auto tool = std::find_if(profile_.tools.begin(), profile_.tools.end(),
                                 [&](const ToolSpec& t) { return json_tool_string(t.name) == name; });
  if (tool == profile_.tools.end()) return std::nullopt;

  if (auto it = params.find("arguments"); it != params.end()) {
    auto args = read_object(it->second);
    if (!args || !args->empty()) return std::nullopt;  // no tool takes arguments
  }
  // Members other than these three are refused; _meta is accepted but not read.
  for (const auto& [key, value] : params)
    if (key != "name" && key != "arguments" && key != "_meta") return std::nullopt;

  // A tool that fails still yields a normal result, with isError true; protocol errors are kept
  // for calls that never reach the dispatcher.
  const ToolOutcome outcome = profile_.dispatcher(tool->name);
  std::string s = "{\"isError\":";
  s.append(json_bool(outcome.is_error)).append(",\"content\":[{\"type\":\"text\",\"text\":");
  s.append(json_tool_string(outcome.text)).append("}]}");
  return s;
}

Status run_mcp(McpServer& server, McpInput& in, McpOutput& out) {
  std::string buffered;  // bytes read but not yet consumed, from `start` on
  std::size_t start = 0;
  std::size_t scanned = 0;  // bytes after `start` known to hold no line feed
  std::vector<char> chunk(mcp_line_limit);
  for (;;) {
    const std::string_view pending(buffered.data() + start, buffered.size() - start);
    const std::size_t window = std::min(pending.size(), mcp_line_limit);
    // The search resumes at scanned, so a line arriving in many small reads is not searched from
    // its start each time.
    const std::size_t lf = pending.substr(0, window).find('\n', scanned);
    std::string_view line;
    bool last = false;
    if (lf != std::string_view::npos) {
      line = pending.substr(0, lf + 1);
      // The length counts the line feed, so the longest line served is mcp_line_limit - 1 bytes
      // with it.
      if (line.size() >= mcp_line_limit) return {};  // over-long: end quietly, unanswered
    } else if (pending.size() >= mcp_line_limit) {
      return {};
    } else {
      scanned = pending.size();
      auto n = in.read_some(chunk);
      if (!n) return fail(n.error());
      if (*n > 0) {
        // Drops the lines already handled. This and the append invalidate pending, so the loop
        // goes round to rebuild it.
        buffered.erase(0, start);
        start = 0;
        buffered.append(chunk.data(), *n);
        continue;
      }
      // A read of zero bytes is the end of input; with nothing left over, that is a normal finish.
      if (pending.empty()) return {};
      line = pending;  // a last line without a line feed is still answered
      last = true;
    }

    // Bad UTF-8 ends the whole session with an error, unlike bad JSON, which is answered and
    // survived.
    if (!is_valid_utf8(line)) return fail(ErrorKind::invalid_data);
    if (auto answer = server.handle_line(line)) {
      answer->push_back('\n');
      if (auto st = out.write_line(*answer); !st) return st;
    }
    if (last) return {};
    // Only the offset moves; the bytes are erased at the next read, so several lines from one read
    // are served without shifting the buffer.
    start += line.size();
    scanned = 0;
  }
}

}  // namespace kv
