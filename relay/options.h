// Command line of the relay server: every limit is a flag, so an operator (or a test) can change it
// without a rebuild.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "relay.h"

namespace kv::relay {

struct Options {
  Config config;
  std::string port_file;  // when set, the bound port is written there once listening
  // When set, the counters are served over HTTP here (a bare port means 127.0.0.1).
  std::optional<SocketAddrV4> metrics;
  bool help = false;
};

// Arguments without the program name. Both "--flag value" and "--flag=value" work.
expected<Options, std::string> parse_options(std::span<const std::string_view> args);
std::string usage_text();

}  // namespace kv::relay
