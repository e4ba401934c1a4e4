#include <cstdio>

#include "app/gui.h"

namespace kv {

int run_gui() {
  std::fprintf(stderr, "kestrovaline: the desktop panel exists only in the Windows build\n");
  return 3;
}

}  // namespace kv
