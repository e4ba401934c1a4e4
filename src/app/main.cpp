#include <cstdio>

#include "app/run_mode.h"

namespace {

int not_built(const char* what) {
  std::fprintf(stderr, "kestrovaline: %s is not available in this build yet\n", what);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  switch (kv::select_run_mode(argc, argv)) {
    case kv::RunMode::peer_mcp: return not_built("the peer tool server (--peer-mcp)");
    case kv::RunMode::pair_local: return not_built("the command forwarder (--pair-local)");
    case kv::RunMode::mcp: return not_built("the diagnostics tool server (--mcp)");
    case kv::RunMode::gui: return not_built("the desktop panel");
  }
  return 3;
}
