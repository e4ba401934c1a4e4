#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/console.h"

namespace kv {

std::string read_stdin_line(std::size_t max) {
  _setmode(_fileno(stdin), _O_BINARY);
  std::string line;
  char c;
  while (line.size() < max) {
    int n = _read(_fileno(stdin), &c, 1);
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

bool write_stdout(std::string_view text) {
  _setmode(_fileno(stdout), _O_BINARY);
  while (!text.empty()) {
    int n = _write(_fileno(stdout), text.data(), static_cast<unsigned>(text.size()));
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kv
