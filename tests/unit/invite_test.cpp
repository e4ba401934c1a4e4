#include "channel/invite.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

const std::string key64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(Invite, ParseTable) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"KV1-192.168.1.20:50000-" + key64, true},
      {"KV1-192.168.1.20:80-" + key64, false},  // port below 1024
      {"KV1-192.168.1.20:1024-" + key64, true},
      {"KV1-239.1.2.3:50000-" + key64, false},  // multicast
      {"KV1-224.0.0.1:50000-" + key64, false},
      {"KV1-240.0.0.1:50000-" + key64, true},
      {"KV1-0.0.0.0:50000-" + key64, false},
      {"KV1-255.255.255.255:50000-" + key64, false},
      {"KV1-192.168.1.20:50000-" + key64.substr(1), false},               // 63 digits
      {"KV1-192.168.1.20:50000-" + key64 + "0", false},                   // 65 digits
      {"KV1-192.168.1.20:50000-" + key64.substr(2) + "\xC3\xA9", false},  // non-ASCII
      {"KV1-192.168.1.20:50000-" + key64.substr(1) + "g", false},
      {"  KV1-192.168.1.20:50000-" + key64 + "\r\n", true},  // surrounding blanks
      {"KV1-192.168.1.20-50000-" + key64, false},
      {"KV2-0000000000000000000000000000002a-" + key64, true},
      {"KV2-0000000000000000000000000000002A-" + key64, true},
      {"KV2-000000000000000000000000000002a-" + key64, false},    // 31 digits
      {"KV2-00000000000000000000000000000002a-" + key64, false},  // 33 digits
      {"KV3-0000000000000000000000000000002a-" + key64, false},
      {"KV1", false},
      {"", false},
      {"KV1-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_invite(c.text).has_value(), c.ok) << c.text;
}

TEST(Invite, FormatsLowerCaseAndRoundTrips) {
  auto parsed = parse_invite("KV1-10.0.0.7:50000-" + std::string("00112233445566778899AABBCCDDEEFF") +
                             "00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->relay_room);
  EXPECT_EQ(parsed->addr.to_string(), "10.0.0.7:50000");
  EXPECT_EQ(format_invite(*parsed), "KV1-10.0.0.7:50000-" + key64);

  InviteCode relay = new_relay_invite();
  relay.relay_room = 1;
  std::string text = format_invite(relay);
  EXPECT_EQ(text.substr(0, 37), "KV2-00000000000000000000000000000001-");
  EXPECT_EQ(text.size(), 4 + 32 + 1 + 64u);
  auto back = parse_invite(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->relay_room, u128(1));
  EXPECT_EQ(back->psk, relay.psk);
  EXPECT_EQ(back->addr, *default_relay_endpoint());  // a relay invite never names the relay
  EXPECT_EQ(back->addr.port, 44487);
}

TEST(Invite, FreshKeysAndRooms) {
  InviteCode a = new_relay_invite(), b = new_relay_invite();
  EXPECT_NE(a.psk, b.psk);
  EXPECT_NE(a.relay_room, b.relay_room);
  InviteCode d = new_direct_invite({10, 1, 2, 3}, 50001);
  EXPECT_EQ(format_invite(d).substr(0, 19), "KV1-10.1.2.3:50001-");
  EXPECT_FALSE(d.relay_room);
}

}  // namespace
}  // namespace kv
