// Two connected loopback TCP streams, for tests that play both ends in one process.
#pragma once
#include <utility>

#include "base/net.h"

namespace kvtest {

inline std::pair<kv::TcpStream, kv::TcpStream> loopback_pair() {
  auto l = kv::TcpListener::bind(kv::SocketAddrV4{{127, 0, 0, 1}, 0});
  if (!l) kv::fatal("loopback listener");
  auto addr = l->local_addr();
  auto c = kv::TcpStream::connect(*addr, kv::Millis(2000));
  auto s = l->accept_within(kv::Millis(2000));
  if (!c || !s) kv::fatal("loopback connect");
  return {std::move(*c), std::move(*s)};
}

}  // namespace kvtest
