#include "app/run_mode.h"

namespace kv {

RunMode select_run_mode(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return RunMode::gui;
  std::string_view a = argv[1];
  if (a == "--peer-mcp") return RunMode::peer_mcp;
  if (a == "--pair-local") return RunMode::pair_local;
  if (a == "--mcp") return RunMode::mcp;
  return RunMode::gui;
}

}  // namespace kv
