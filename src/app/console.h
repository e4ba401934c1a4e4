// Raw standard input and output for the one-line forwarding mode: binary on Windows, so that
// the reply ends in exactly one line feed.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Bytes of standard input up to and including the first line feed, at most `max` bytes (the rest
// of a longer line stays unread), or fewer at end of input.
std::string read_stdin_line(std::size_t max);
bool write_stdout(std::string_view text);

}  // namespace kv

namespace kv {

// A GUI-subsystem program started from a console gets no standard handles: each one that is not
// set is opened on the parent's console, if it has one, so that an answer typed for there is
// printed there. Handles given by the parent (pipes of an MCP client) stay as they are. Nothing
// outside Windows.
void attach_parent_console_if_unset();

}  // namespace kv
