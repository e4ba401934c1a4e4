// The fixed keys of the handshake fuzz target, shared with the generator of its seed corpus: seeds
// only reach past the tag checks when they were written with exactly these.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/noise.h"

namespace kvfuzz {

inline std::array<std::uint8_t, 32> fixture_key(std::uint8_t start, std::uint8_t step) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(start + step * i);
  return k;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view fixture_prologue = "Kestrovaline/1/peer";
constexpr std::string_view fixture_payload = "KV1";

inline kv::noise::HandshakeState fixture_initiator() {
  static const auto psk = fixture_key(0x5A, 3);
  static const auto e = fixture_key(0x21, 5);
  return kv::noise::HandshakeState::create(true, as_bytes(fixture_prologue), psk, &e);
}

inline kv::noise::HandshakeState fixture_responder() {
  static const auto psk = fixture_key(0x5A, 3);
  static const auto e = fixture_key(0x77, 11);
  return kv::noise::HandshakeState::create(false, as_bytes(fixture_prologue), psk, &e);
}

}  // namespace kvfuzz
