#include "base/fs.h"

namespace kv {

namespace {
bool is_separator(char c) { return c == '\\' || c == '/'; }

// The end of the component that starts at `from` (the next separator or the end of the text).
std::size_t component_end(std::string_view p, std::size_t from) {
  while (from < p.size() && !is_separator(p[from])) ++from;
  return from;
}

// Past the separator at `at`, if there is one.
std::size_t past_separator(std::string_view p, std::size_t at) { return at < p.size() ? at + 1 : at; }
}  // namespace

std::size_t windows_path_root_length(std::string_view p) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (p.size() >= 3 && letter(p[0]) && p[1] == ':' && is_separator(p[2])) return 3;
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return 0;

  // "\\server\share\..." or, after a "\\?\" or "\\.\" prefix, "UNC\server\share\...": the server
  // and the share together are the root.
  auto server_and_share = [&](std::size_t server) -> std::size_t {
    const std::size_t server_end = component_end(p, server);
    if (server_end == server || server_end == p.size()) return 0;
    const std::size_t share = server_end + 1;
    const std::size_t share_end = component_end(p, share);
    if (share_end == share) return 0;
    return past_separator(p, share_end);
  };

  const bool device = p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3]);
  if (!device) return server_and_share(2);
  const std::size_t first = 4;
  const std::size_t first_end = component_end(p, first);
  if (first_end == first) return 0;
  if (p.substr(first, first_end - first) == "UNC")
    return first_end == p.size() ? 0 : server_and_share(first_end + 1);
  // "C:", "Volume{...}" or another device name: one component is the root.
  return past_separator(p, first_end);
}

}  // namespace kv
