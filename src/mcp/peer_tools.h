// The kestro_peer tool server: each tool call becomes one command word for the running instance
// on this computer, and its reply becomes the tool's text.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/mcp_protocol.h"

namespace kv {

// One local-control exchange: sends the word, returns the instance's reply or any failure.
using SendLocalCommand = std::function<Result<std::string>(std::string_view word)>;

// Shown as the tool text when the running instance cannot be reached.
inline constexpr std::string_view peer_unreachable_text = "Apri Kestrovaline sul computer locale.";

// The command word of a peer tool, or empty for a name not in the table.
std::string_view peer_command_word(std::string_view tool_name);

// Whether a reply marks a failure: one of the failure words exactly, or text beginning "Apri ".
bool is_peer_failure_reply(std::string_view reply);

// Runs one peer tool: a fresh exchange per call, no retry, no cache.
ToolOutcome run_peer_tool(std::string_view tool_name, const SendLocalCommand& send);

ServerProfile peer_profile(SendLocalCommand send);

// The --peer-mcp mode on standard input and output; the process exit status.
int run_peer_mcp(SendLocalCommand send_local_command);

}  // namespace kv
