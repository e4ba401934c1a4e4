// Arbitrary bytes as message 1 to a responder, and as message 2 to an initiator that has written
// its message 1, all with the fixed keys of handshake_fixture.h. Nothing may crash, and a message
// that is accepted must leave the handshake in the state the protocol says.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "handshake_fixture.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// After an accepted handshake: both directions work and refuse a forged message.
void exercise_transport(kv::noise::HandshakeState& hs) {
  auto t = hs.split();
  require(t.has_value());
  std::vector<std::uint8_t> ct, pt;
  require(t->send.encrypt_with_ad({}, kvfuzz::as_bytes("ready"), ct).has_value());
  require(!t->recv.decrypt_with_ad({}, ct, pt).has_value());  // the other direction's key
  require(t->recv.nonce() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> payload, out;

  // As message 1, to a responder.
  {
    auto res = kvfuzz::fixture_responder();
    if (res.read_message(input, payload)) {
      require(!res.finished());
      // The response runs X25519 against whatever key the input carried (the all-zero result of a
      // low-order key must be refused, not used).
      if (res.write_message(kvfuzz::as_bytes(kvfuzz::fixture_payload), out)) {
        require(res.finished());
        exercise_transport(res);
      } else {
        require(!res.finished() && !res.split().has_value());
      }
    } else {
      require(payload.empty() && !res.finished());
      require(!res.write_message({}, out).has_value());
    }
  }

  // As message 2, to an initiator that wrote message 1.
  {
    auto ini = kvfuzz::fixture_initiator();
    require(ini.write_message(kvfuzz::as_bytes(kvfuzz::fixture_payload), out).has_value());
    if (ini.read_message(input, payload)) {
      require(ini.finished());
      exercise_transport(ini);
    } else {
      require(payload.empty() && !ini.finished() && !ini.split().has_value());
    }
  }
  return 0;
}
