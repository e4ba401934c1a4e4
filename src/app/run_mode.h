#pragma once
#include <string_view>

namespace kv {

enum class RunMode { gui, peer_mcp, pair_local, mcp };

// The first argument after the program path picks the mode, compared byte for byte; anything
// else, or none, is the GUI instance.
RunMode select_run_mode(int argc, const char* const* argv);

}  // namespace kv
