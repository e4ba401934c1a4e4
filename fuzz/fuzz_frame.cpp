// The frame reader on hostile input: whatever arrives on the stream, receive_bytes must end in
// a message or an error, never a crash or an out-of-bounds read. The first input byte chooses how
// many leading frames are genuine (sealed with the receiver's key), so the fuzzer also reaches the
// paths after a successful decryption.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel/channel.h"

namespace {

kv::noise::TransportState keyed(bool sender) {
  std::array<std::uint8_t, 32> a{}, b{};
  a.fill(0x11);
  b.fill(0x22);
  kv::noise::TransportState t;
  t.send.initialize_key(sender ? a : b);
  t.recv.initialize_key(sender ? b : a);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 60000) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int big = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);

  // Genuine frames first: sealed with the key the reader expects, each payload a slice of input.
  kv::noise::TransportState writer = keyed(true);
  std::size_t genuine = data[0] % 4, pos = 1;
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < genuine && pos < size; ++i) {
    std::size_t len = std::min<std::size_t>(data[pos] * 8u, size - pos - 1);
    std::vector<std::uint8_t> ct;
    if (!writer.send.encrypt_with_ad({}, {data + pos + 1, len}, ct)) break;
    stream.push_back(static_cast<std::uint8_t>(ct.size() >> 8));
    stream.push_back(static_cast<std::uint8_t>(ct.size()));
    stream.insert(stream.end(), ct.begin(), ct.end());
    pos += 1 + len;
  }
  stream.insert(stream.end(), data + pos, data + size);
  std::size_t off = 0;
  while (off < stream.size()) {
    ssize_t n = ::write(fds[1], stream.data() + off, stream.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);

  auto ch = kv::SecureChannel::from_transport_for_tests(kv::TcpStream(fds[0]), keyed(false));
  for (int i = 0; i < 64; ++i) {
    auto m = ch.receive_bytes();
    if (!m) break;
    if (m->size() > kv::plaintext_max) __builtin_trap();
  }
  return 0;
}
