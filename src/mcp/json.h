// The strict JSON of the MCP engine. The reader is deliberately small: it accepts a strict subset
// of JSON, builds no tree, and records each member of the object it reads as the exact byte span
// of its value. The writer writes the one kind of value that needs escaping, a tool's text.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A value this deep below the object being read rejects the whole text.
inline constexpr int mcp_max_depth = 20;

// Member name (the bytes between the key's quotes) -> raw value text, both pointing into the text
// given to read_object. Keys compare byte-wise.
using JsonMembers = std::map<std::string_view, std::string_view>;

// Reads exactly one object, optionally surrounded by space, tab, CR or LF. Nothing on any
// rejection; the reader does not say why.
std::optional<JsonMembers> read_object(std::string_view text);

// A tool text as a JSON string literal, quotes included: backslash, quote, LF and CR escaped as
// \\ \" \n \r, every other byte below 0x20 as \u00XX; everything else unchanged.
std::string json_tool_string(std::string_view text);

// An integer as the reader accepts one: optional '-', then digits with no leading zero unless the
// number is a lone 0.
bool is_json_integer(std::string_view token);
// Whether such an integer lies within the signed 64-bit range.
bool json_integer_fits_i64(std::string_view token);

inline const char* json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace kv
