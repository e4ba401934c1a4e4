// The MCP engine fed a byte stream the way a client's pipe delivers it. Every answer must be one
// line holding one valid JSON object that is a JSON-RPC 2.0 response; and the answers and the
// outcome must be the same whether the stream arrives whole, a byte at a time, or in pieces whose
// sizes the fuzzer picks (1 to 256 bytes).
//
// Input: a control byte (low 3 bits: how many piece sizes follow; bits 3 and 4 both set: pad), the
// piece sizes (one byte each, size = byte + 1, used in turn), with pad two bytes that put 65023 to
// 65535 blanks before the stream so that its first line lands around the longest line the engine
// answers; then the stream. Padded runs are slow, hence one input in four.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "mcp/mcp_protocol.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A strict RFC 8259 validator; the top level must be an object, whose member names it collects.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view t) : t_(t) {}

  std::optional<std::set<std::string>> top_object() {
    std::set<std::string> names;
    ws();
    if (!at('{') || !object(0, &names)) return std::nullopt;
    ws();
    if (p_ != t_.size()) return std::nullopt;
    return names;
  }

 private:
  bool at(char c) const { return p_ < t_.size() && t_[p_] == c; }
  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool lit(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool digits() {
    const std::size_t s = p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    return p_ > s;
  }
  bool number() {
    if (at('-')) ++p_;
    if (at('0'))
      ++p_;
    else if (!digits())
      return false;
    if (at('.') && (++p_, !digits())) return false;
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  bool string(std::string* out) {
    ++p_;
    while (p_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (p_ >= t_.size()) return false;
        const char e = t_[p_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++p_)
            if (p_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[p_]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      if (out) out->push_back(static_cast<char>(c));
    }
    return false;
  }
  bool value(int depth) {
    if (depth > 64 || p_ >= t_.size()) return false;
    switch (t_[p_]) {
      case '{':
        return object(depth + 1, nullptr);
      case '[':
        return array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return lit("true");
      case 'f':
        return lit("false");
      case 'n':
        return lit("null");
      default:
        return number();
    }
  }
  bool object(int depth, std::set<std::string>* names) {
    ++p_;
    ws();
    if (at('}')) return ++p_, true;
    for (;;) {
      std::string name;
      if (!at('"') || !string(&name)) return false;
      if (names && !names->insert(name).second) return false;  // a repeated member is ambiguous
      ws();
      if (!at(':')) return false;
      ++p_;
      ws();
      if (!value(depth)) return false;
      ws();
      if (at('}')) return ++p_, true;
      if (!at(',')) return false;
      ++p_;
      ws();
    }
  }
  bool array(int depth) {
    ++p_;
    ws();
    if (at(']')) return ++p_, true;
    for (;;) {
      if (!value(depth)) return false;
      ws();
      if (at(']')) return ++p_, true;
      if (!at(',')) return false;
      ++p_;
      ws();
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

class PiecesInput : public kv::McpInput {
 public:
  // Empty sizes: as much as the engine asks for.
  PiecesInput(std::string_view stream, std::vector<std::size_t> sizes)
      : rest_(stream), sizes_(std::move(sizes)) {}
  kv::Result<std::size_t> read_some(std::span<char> buf) override {
    std::size_t n = std::min(buf.size(), rest_.size());
    if (!sizes_.empty()) n = std::min(n, sizes_[next_++ % sizes_.size()]);
    rest_.copy(buf.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
};

class Lines : public kv::McpOutput {
 public:
  kv::Status write_line(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

kv::ServerProfile profile() {
  kv::ServerProfile p;
  p.server_name = "fuzz";
  p.tools = {{"plain", "Answers with every awkward byte.", true}, {"broken", "Fails.", false}};
  p.dispatcher = [](std::string_view name) {
    if (name == "broken") return kv::ToolOutcome{true, ""};
    std::string text;
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    text += "\"\\ \xC3\xA9 \xF0\x9F\x99\x82";
    return kv::ToolOutcome{false, text};
  };
  return p;
}

struct Run {
  std::vector<std::string> answers;
  std::optional<kv::ErrorKind> failure;
  bool operator==(const Run&) const = default;
};

Run serve(std::string_view stream, std::vector<std::size_t> sizes) {
  kv::McpServer server(profile());
  PiecesInput in(stream, std::move(sizes));
  Lines out;
  const kv::Status st = kv::run_mcp(server, in, out);
  return {std::move(out.lines), st ? std::nullopt : std::optional(st.error().kind)};
}

void check_answer(std::string_view line) {
  check(line.size() >= 2 && line.back() == '\n' && line.find('\n') == line.size() - 1);
  line.remove_suffix(1);
  check(kv::is_valid_utf8(line));
  const auto names = JsonCheck(line).top_object();
  check(names.has_value());
  check(names->contains("jsonrpc") && names->contains("id"));
  check(names->contains("result") != names->contains("error"));
  check(line.find("\"jsonrpc\":\"2.0\"") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] & 7;
  const bool pad = (data[0] & 0x18) == 0x18;
  std::size_t pos = 1;
  if (size < pos + count + (pad ? 2 : 0)) return 0;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(std::size_t{data[pos++]} + 1);
  std::string stream;
  if (pad) {
    stream.assign(65535 - ((data[pos] << 8 | data[pos + 1]) % 513), ' ');
    pos += 2;
  }
  stream.append(reinterpret_cast<const char*>(data + pos), size - pos);

  const Run whole = serve(stream, {});
  for (const auto& a : whole.answers) check_answer(a);
  if (!sizes.empty())
    check(serve(stream, sizes) == whole);
  else if (!pad)  // 64 Ki reads of one byte each would take the fuzzer's time
    check(serve(stream, {1}) == whole);
  return 0;
}
