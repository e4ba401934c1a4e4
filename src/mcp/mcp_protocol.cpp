#include "mcp/mcp_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/u128.h"
#include "base/utf8.h"

namespace kv {
namespace {

constexpr std::string_view unsupported_request_message = "Richiesta MCP non supportata";
constexpr std::array<std::string_view, 4> protocol_versions = {"\"2024-11-05\"", "\"2025-03-26\"",
                                                               "\"2025-06-18\"", "\"2025-11-25\""};
constexpr std::string_view fallback_protocol_version = "\"2025-11-25\"";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_bare_token(char c) { return c == ',' || c == ']' || c == '}' || is_ws(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Optional '-', then one or more digits with no leading zero unless the number is a lone 0.
bool is_integer(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), is_digit)) return false;
  return t.size() == 1 || t.front() != '0';
}

bool fits_i64(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  auto magnitude = u64_parse_decimal(t);
  if (!magnitude) return false;
  return *magnitude <= (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1);
}

// Recursive descent over the text; the recursion is bounded by mcp_max_depth.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<JsonMembers> read() {
    skip_ws();
    if (!at('{')) return std::nullopt;
    JsonMembers members;
    if (!object(0, &members)) return std::nullopt;
    skip_ws();
    if (pos_ != t_.size()) return std::nullopt;
    return members;
  }

 private:
  bool at(char c) const { return pos_ < t_.size() && t_[pos_] == c; }
  void skip_ws() {
    while (pos_ < t_.size() && is_ws(t_[pos_])) ++pos_;
  }

  bool value(int depth) {
    if (depth > mcp_max_depth || pos_ >= t_.size()) return false;
    switch (t_[pos_]) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth);
      case '"':
        return string(nullptr, nullptr);
      default:
        return bare();
    }
  }

  // `out` is set only for the object being read; nested objects are validated, not mapped.
  bool object(int depth, JsonMembers* out) {
    ++pos_;  // '{'
    skip_ws();
    if (at('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string_view name;
      bool escaped = false;
      if (!at('"') || !string(&name, &escaped) || escaped) return false;
      skip_ws();
      if (!at(':')) return false;
      ++pos_;
      skip_ws();
      const std::size_t start = pos_;
      if (!value(depth + 1)) return false;
      if (out && !out->emplace(name, t_.substr(start, pos_ - start)).second) return false;
      skip_ws();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      // Tolerated before a key as everywhere else between tokens: clients commonly send ", ".
      skip_ws();
    }
  }

  bool array(int depth) {
    ++pos_;  // '['
    skip_ws();
    if (at(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_ws();
      if (at(']')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      skip_ws();
    }
  }

  bool string(std::string_view* content, bool* escaped) {
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    bool any_escape = false;
    while (pos_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        if (content) *content = t_.substr(start, pos_ - start);
        if (escaped) *escaped = any_escape;
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      any_escape = true;
      if (++pos_ >= t_.size()) return false;
      const char e = t_[pos_];
      if (e == 'u') {
        if (t_.size() - pos_ < 5) return false;
        for (std::size_t i = 1; i <= 4; ++i)
          if (!is_hex(t_[pos_ + i])) return false;
        pos_ += 5;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        ++pos_;
      } else {
        return false;
      }
    }
    return false;  // unterminated
  }

  bool bare() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && !ends_bare_token(t_[pos_])) ++pos_;
    const std::string_view token = t_.substr(start, pos_ - start);
    return token == "true" || token == "false" || token == "null" || is_integer(token);
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

std::string_view member(const JsonMembers& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? std::string_view() : it->second;
}

std::string answer_result(std::string_view id, std::string_view result) {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id).append(",\"result\":").append(result).append("}");
  return s;
}

std::string answer_error(std::string_view id, McpError code) {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id).append(",\"error\":{\"code\":").append(std::to_string(static_cast<int>(code)));
  s.append(",\"message\":\"").append(unsupported_request_message).append("\"}}");
  return s;
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<JsonMembers> read_object(std::string_view text) { return Reader(text).read(); }

std::string json_tool_string(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(text.size() + 2);
  s.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        s.append("\\\\");
        break;
      case '"':
        s.append("\\\"");
        break;
      case '\n':
        s.append("\\n");
        break;
      case '\r':
        s.append("\\r");
        break;
      default:
        if (c < 0x20) {
          s.append("\\u00");
          s.push_back(hex_digits[c >> 4]);
          s.push_back(hex_digits[c & 0xF]);
        } else {
          s.push_back(ch);
        }
    }
  }
  s.push_back('"');
  return s;
}

McpServer::McpServer(ServerProfile profile) : profile_(std::move(profile)) {}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  const auto request = read_object(line);
  if (!request) return answer_error("null", McpError::parse_error);

  const auto id_it = request->find("id");
  if (id_it == request->end()) return std::nullopt;  // a notification is never answered
  const std::string_view id = id_it->second;
  const bool id_ok = id.front() == '"' || (is_integer(id) && fits_i64(id));
  if (!id_ok) return answer_error("null", McpError::invalid_request);

  if (member(*request, "jsonrpc") != "\"2.0\"") return answer_error(id, McpError::invalid_request);

  JsonMembers params;
  if (auto it = request->find("params"); it != request->end()) {
    auto read = read_object(it->second);
    if (!read) return answer_error(id, McpError::invalid_params);
    params = std::move(*read);
  }

  const std::string_view method = member(*request, "method");
  if (method == "\"ping\"") return answer_result(id, "{}");
  if (method == "\"initialize\"") {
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
    s.append("{\"name\":\"").append(t.name).append("\",\"description\":\"").append(t.description);
    s.append("\",\"inputSchema\":{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false},");
    s.append("\"annotations\":{\"readOnlyHint\":").append(json_bool(t.read_only));
    s.append(",\"destructiveHint\":").append(json_bool(!t.read_only));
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
  for (const auto& [key, value] : params)
    if (key != "name" && key != "arguments" && key != "_meta") return std::nullopt;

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
    const std::size_t lf = pending.substr(0, window).find('\n', scanned);
    std::string_view line;
    bool last = false;
    if (lf != std::string_view::npos) {
      line = pending.substr(0, lf + 1);
      if (line.size() >= mcp_line_limit) return {};  // over-long: end quietly, unanswered
    } else if (pending.size() >= mcp_line_limit) {
      return {};
    } else {
      scanned = pending.size();
      auto n = in.read_some(chunk);
      if (!n) return fail(n.error());
      if (*n > 0) {
        buffered.erase(0, start);
        start = 0;
        buffered.append(chunk.data(), *n);
        continue;
      }
      if (pending.empty()) return {};
      line = pending;  // a last line without a line feed is still answered
      last = true;
    }

    if (!is_valid_utf8(line)) return fail(ErrorKind::invalid_data);
    if (auto answer = server.handle_line(line)) {
      answer->push_back('\n');
      if (auto st = out.write_line(*answer); !st) return st;
    }
    if (last) return {};
    start += line.size();
    scanned = 0;
  }
}

}  // namespace kv
