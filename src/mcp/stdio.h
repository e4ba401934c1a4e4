// The engine on the process's standard input and output (the MCP stdio transport).
#pragma once
#include "base/error.h"
#include "mcp/mcp_protocol.h"

namespace kv {

// Runs the engine over two file descriptors, which are switched to binary mode where the C runtime
// knows another one (Windows), so that no "\r" is ever added or swallowed.
Status run_mcp_on_fds(const ServerProfile& profile, int in_fd, int out_fd);

// Runs the engine on standard input and output; the process exit status: 0 success, 1 failure.
int run_mcp_stdio(const ServerProfile& profile);

}  // namespace kv
