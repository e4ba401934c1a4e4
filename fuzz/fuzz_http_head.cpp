// The request head parser on arbitrary bytes, with the properties the server relies on: a complete
// head lies within the limit and parses the same from its own bytes; an incomplete head stays
// below the limit; more bytes never turn an invalid head valid; no prefix of a complete head is
// complete; fed byte by byte, the resuming parser ends where the whole bytes at once end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  if (size == 0) return 0;
  // The first byte picks a small limit sometimes, so that the limit edge is reached often.
  std::size_t limit = data[0] < 32 ? std::size_t(data[0]) * 8 + 1 : http_head_limit;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  HeadParse p = parse_http_head(bytes, limit);
  HttpHeadParser bytewise(limit);
  for (std::size_t n = 1; n <= bytes.size(); ++n)
    if (bytewise.parse(bytes.substr(0, n)) != HeadState::incomplete) break;
  const HeadParse& q = bytewise.result();
  if (bytewise.parse(bytes) != p.state || q.head.size != p.head.size || q.head.headers != p.head.headers ||
      q.head.method != p.head.method || q.head.path != p.head.path)
    std::abort();
  switch (p.state) {
    case HeadState::complete: {
      if (p.head.size == 0 || p.head.size > limit || p.head.size > bytes.size()) std::abort();
      std::string_view own = bytes.substr(0, p.head.size);
      if (!own.ends_with("\r\n")) std::abort();
      HeadParse again = parse_http_head(own, limit);
      if (again.state != HeadState::complete || again.head.size != p.head.size ||
          again.head.headers != p.head.headers || again.head.method != p.head.method ||
          again.head.path != p.head.path)
        std::abort();
      if (parse_http_head(own.substr(0, own.size() - 1), limit).state != HeadState::incomplete) std::abort();
      for (const auto& [name, value] : p.head.headers) {
        for (char c : name)
          if (c >= 'A' && c <= 'Z') std::abort();
        auto n = parse_content_length(value);
        if (n && *n > http_body_limit) std::abort();
      }
      break;
    }
    case HeadState::incomplete:
      if (bytes.size() >= limit) std::abort();
      break;
    case HeadState::invalid:
      if (parse_http_head(std::string(bytes) + "\r\n\r\n", limit).state != HeadState::invalid) std::abort();
      break;
  }
  return 0;
}
