// Invites: the one secret the two people pass by hand. It says where to meet (a direct address,
// or a room on the relay) and carries the 32-byte pre-shared key of the Noise handshake.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/net.h"
#include "base/u128.h"
#include "channel/relay_wire.h"

namespace kv {

constexpr std::size_t psk_size = 32;

struct InviteCode {
  std::optional<u128> relay_room;  // present: meet on the relay; absent: direct address
  std::array<std::uint8_t, psk_size> psk{};
  SocketAddrV4 addr;  // the relay endpoint for a relay invite, else the inviting listener
};

// The relay every relay invite meets on: the build setting KV_DEFAULT_RELAY_IPV4 with port 44487.
// Nothing when the build setting is not a valid IPv4 address.
std::optional<SocketAddrV4> default_relay_endpoint();
// Tests run their relay on an ephemeral port; production code never calls this.
void override_default_relay_endpoint_for_tests(std::optional<SocketAddrV4> endpoint);

InviteCode new_direct_invite(const std::array<std::uint8_t, 4>& ipv4, std::uint16_t port);
// Needs a valid default relay endpoint (callers check default_relay_endpoint() first).
InviteCode new_relay_invite();

std::string format_invite(const InviteCode& invite);
// Nothing for anything that is not a well-formed, acceptable invite.
std::optional<InviteCode> parse_invite(std::string_view text);

}  // namespace kv
