// The relay protocol as both ends speak it: the program (channel/rendezvous) and the relay server
// (relay/). Each client sends one hello; the relay answers with single bytes, then forwards bytes
// unchanged in both directions.
//
//   hello:  magic "KV11" | role 'H' (host, created the invite) or 'J' (joiner) | room, 16 bytes,
//           big-endian
//   answer: 'R' to a host once registered, 'P' to both sides once paired
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/u128.h"

namespace kv::relay_wire {

inline constexpr std::uint16_t port = 44487;

inline constexpr std::array<std::uint8_t, 4> magic = {'K', 'V', '1', '1'};
inline constexpr std::size_t magic_offset = 0;
inline constexpr std::size_t magic_size = magic.size();
inline constexpr std::size_t role_offset = magic_offset + magic_size;
inline constexpr std::size_t role_size = 1;
inline constexpr std::size_t room_offset = role_offset + role_size;
inline constexpr std::size_t room_size = 16;
inline constexpr std::size_t hello_size = room_offset + room_size;
static_assert(hello_size == 21);

inline constexpr std::uint8_t role_host = 'H';
inline constexpr std::uint8_t role_joiner = 'J';

inline constexpr std::uint8_t answer_registered = 'R';
inline constexpr std::uint8_t answer_paired = 'P';
// A host hears at most "R" then "P"; a joiner only "P".
inline constexpr std::size_t max_answers = 2;

using Hello = std::array<std::uint8_t, hello_size>;

inline Hello make_hello(bool host, u128 room) {
  Hello h{};
  std::copy(magic.begin(), magic.end(), h.begin() + magic_offset);
  h[role_offset] = host ? role_host : role_joiner;
  auto be = u128_to_be(room);
  std::copy(be.begin(), be.end(), h.begin() + room_offset);
  return h;
}

inline u128 hello_room(const Hello& h) {
  return u128_from_be(std::span<const std::uint8_t, room_size>(h.data() + room_offset, room_size));
}

}  // namespace kv::relay_wire
