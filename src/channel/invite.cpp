/*
 * Makes invites and converts them to and from the text that people pass on. Both kinds get a fresh
 * random key; a relay invite adds a random room, a direct one the given address. Formatting writes
 * a prefix that names the kind, and parsing picks its branch by that prefix, then checks address
 * and key. The default relay endpoint, which tests can replace under a mutex, feeds both creation
 * and parsing.
 */
#include "channel/invite.h"

#include <mutex>

#include "base/hex.h"
#include "base/random.h"
#include "base/utf8.h"
#include "base/wipe.h"

namespace kv {

namespace {

std::mutex override_mu;
std::optional<SocketAddrV4> override_endpoint;  // guarded by override_mu
// Kept apart from the endpoint because an empty override is meaningful: it makes the default relay
// count as missing.
bool override_set = false;                      // guarded by override_mu

std::array<std::uint8_t, psk_size> fresh_psk() {
  // Two 16-byte draws, as every key of this program is made.
  std::array<std::uint8_t, psk_size> psk{};
  random_bytes(std::span(psk).first(16));
  random_bytes(std::span(psk).subspan(16));
  return psk;
}

bool acceptable_addr(const SocketAddrV4& a) {
  if (a.port < 1024) return false;
  if (a.ip == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
  if (a.ip == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return false;
  if (a.ip[0] >= 224 && a.ip[0] <= 239) return false;  // multicast
  return true;
}

}  // namespace

std::optional<SocketAddrV4> default_relay_endpoint() {
  {
    std::scoped_lock l(override_mu);
    if (override_set) return override_endpoint;
  }
  auto ip = parse_ipv4(KV_DEFAULT_RELAY_IPV4);
  if (!ip) return std::nullopt;
  return SocketAddrV4{*ip, relay_wire::port};
}

void override_default_relay_endpoint_for_tests(std::optional<SocketAddrV4> endpoint) {
  std::scoped_lock l(override_mu);
  override_set = true;
  override_endpoint = endpoint;
}

InviteCode new_direct_invite(const std::array<std::uint8_t, 4>& ipv4, std::uint16_t port) {
  InviteCode inv;
  inv.psk = fresh_psk();
  inv.addr = SocketAddrV4{ipv4, port};
  return inv;
}

InviteCode new_relay_invite() {
  InviteCode inv;
  inv.psk = fresh_psk();
  inv.relay_room = random_u128();
  inv.addr = default_relay_endpoint().value_or(SocketAddrV4{});
  return inv;
}

std::string format_invite(const InviteCode& invite) {
  std::string s;
  if (invite.relay_room) {
    // The relay address is left out of the text, so the reading side fills in its own default.
    s = "KV2-" + u128_to_hex32(*invite.relay_room);
  } else {
    s = "KV1-" + invite.addr.to_string();
  }
  s += "-";
  s += to_hex(invite.psk);
  return s;
}

std::optional<InviteCode> parse_invite(std::string_view text) {
  text = trim_ascii(text);
  // Without this check, substr(4) would throw on shorter text.
  if (text.size() < 4) return std::nullopt;
  InviteCode inv;
  std::string_view rest = text.substr(4);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = rest.substr(0, dash);
  std::string_view key = rest.substr(dash + 1);
  if (text.starts_with("KV2-")) {
    auto room = u128_parse_hex32(first);
    auto relay = default_relay_endpoint();
    if (!room || !relay) return std::nullopt;
    inv.relay_room = room;
    inv.addr = *relay;
  } else if (text.starts_with("KV1-")) {
    auto addr = SocketAddrV4::parse(first);
    if (!addr) return std::nullopt;
    inv.addr = *addr;
  } else {
    return std::nullopt;
  }
  if (!acceptable_addr(inv.addr)) return std::nullopt;
  if (!parse_hex_into(key, inv.psk)) {
    // Clears any key bytes decoded before the failure.
    secure_wipe(std::span(inv.psk));
    return std::nullopt;
  }
  return inv;
}

}  // namespace kv
