#include <cstdio>

int main() {
  std::fprintf(stderr, "kestrovaline-relay: not built yet\n");
  return 2;
}
