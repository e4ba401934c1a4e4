// Invites both ways round. Text in: whatever parses must print back as the same text in its one
// written form (blanks trimmed, hex in lower case, no leading zeros in the port) and parse again to
// the same invite. Invite in (input starting with '#'): every invite a user can be given prints to
// a text that parses back to it, and an address the program refuses to meet at is refused again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "channel/invite.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const kv::InviteCode& a, const kv::InviteCode& b) {
  return a.relay_room == b.relay_room && a.psk == b.psk && a.addr == b.addr;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The written form of a text that parsed, worked out from the text alone.
std::string written_form(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  std::string s(t);
  for (std::size_t i = 4; i < s.size(); ++i)
    if (s[i] >= 'A' && s[i] <= 'F') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  if (s.starts_with("KV1-")) {
    const std::size_t dash = s.find('-', 4);
    const std::size_t colon = s.rfind(':', dash);
    std::size_t digits = colon + 1;
    while (digits + 1 < dash && s[digits] == '0') ++digits;
    s.erase(colon + 1, digits - colon - 1);
  }
  return s;
}

bool meetable(const kv::SocketAddrV4& a) {
  const auto ip = a.ip;
  return a.port >= 1024 && ip != std::array<std::uint8_t, 4>{0, 0, 0, 0} &&
         ip != std::array<std::uint8_t, 4>{255, 255, 255, 255} && !(ip[0] >= 224 && ip[0] <= 239);
}

void from_text(std::string_view text) {
  const auto parsed = kv::parse_invite(text);
  if (!parsed) return;
  const std::string printed = kv::format_invite(*parsed);
  check(printed == written_form(text));
  const auto again = kv::parse_invite(printed);
  check(again && same(*again, *parsed));
  check(meetable(parsed->addr));
}

// '#', kind, 16 room bytes, 32 key bytes, 4 address bytes, 2 port bytes (big-endian).
void from_invite(const std::uint8_t* p, std::size_t size) {
  if (size < 1 + 16 + 32 + 4 + 2) return;
  const bool relay = p[0] & 1;
  ++p;
  kv::InviteCode inv;
  if (relay) {
    kv::u128 room = 0;
    for (int i = 0; i < 16; ++i) room = (room << 8) | *p++;
    inv.relay_room = room;
  } else {
    p += 16;
  }
  std::memcpy(inv.psk.data(), p, inv.psk.size());
  p += inv.psk.size();
  std::memcpy(inv.addr.ip.data(), p, 4);
  inv.addr.port = static_cast<std::uint16_t>(p[4] << 8 | p[5]);
  // A relay invite always meets on the program's own relay, whatever address it was made with.
  if (relay) inv.addr = *kv::default_relay_endpoint();

  const std::string text = kv::format_invite(inv);
  const auto back = kv::parse_invite(text);
  if (!meetable(inv.addr)) {
    check(!back);
    return;
  }
  check(back && same(*back, inv));
  check(kv::format_invite(*back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(kv::default_relay_endpoint().has_value());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == '#')
    from_invite(data + 1, size - 1);
  else
    from_text({reinterpret_cast<const char*>(data), size});
  return 0;
}
