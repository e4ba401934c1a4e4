/*
 * Checks the small building blocks that other code leans on: 128-bit numbers as text and bytes,
 * hex, UTF-8 and UTF-16, IPv4 addresses with a port, the owning handle wrapper and the choice of
 * run mode. The parsers are tested mainly at their borders, with the last accepted value beside
 * the first refused one. The wrapper is tested through a handle kind that writes its closes into a
 * shared list, which is emptied before each case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/run_mode.h"
#include "base/hex.h"
#include "base/net.h"
#include "base/u128.h"
#include "base/unique.h"
#include "base/utf8.h"

namespace kv {
namespace {

TEST(U128, DecimalAndHexForms) {
  // All 128 bits set, 2^128 - 1: the largest value, with 39 decimal digits.
  const u128 max = ~u128(0);
  EXPECT_EQ(u128_to_decimal(0), "0");
  EXPECT_EQ(u128_to_decimal(max), "340282366920938463463374607431768211455");
  EXPECT_EQ(u128_to_hex32(1), "00000000000000000000000000000001");
  EXPECT_EQ(u128_to_hex32(max), std::string(32, 'f'));
  EXPECT_EQ(u128_parse_decimal("340282366920938463463374607431768211455"), max);
  EXPECT_EQ(u128_parse_decimal("+42"), u128(42));
  // The first entry is the maximum plus one and must be refused rather than wrap to 0. A single
  // leading plus is allowed, but not alone or doubled.
  for (const char* bad : {"340282366920938463463374607431768211456", "", "+", "-1", "1 ", "0x1", "++1"})
    EXPECT_FALSE(u128_parse_decimal(bad)) << bad;
  EXPECT_EQ(u128_parse_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFf"), max);
  EXPECT_FALSE(u128_parse_hex32("fffffffffffffffffffffffffffffff"));  // 31 digits
  EXPECT_FALSE(u128_parse_hex32("gfffffffffffffffffffffffffffffff"));
  // The bytes count up from 01 to 10 hex, so a wrong byte order shows at either end: big-endian
  // puts 01 first.
  u128 v = (u128(0x0102030405060708ULL) << 64) | 0x090a0b0c0d0e0f10ULL;
  auto be = u128_to_be(v);
  EXPECT_EQ(be[0], 1);
  EXPECT_EQ(be[15], 0x10);
  EXPECT_EQ(u128_from_be(be), v);
  EXPECT_EQ(u64_parse_decimal("18446744073709551615"), ~std::uint64_t(0));
  EXPECT_FALSE(u64_parse_decimal("18446744073709551616"));
}

TEST(Hex, RoundTripAndRejects) {
  // The array's size sets the length wanted: 3 bytes need exactly 6 digits. Five digits fail, and
  // so do six with a g among them.
  std::uint8_t b[3];
  EXPECT_TRUE(parse_hex_into("00aBff", b));
  EXPECT_EQ(to_hex(b), "00abff");
  EXPECT_FALSE(parse_hex_into("00aBf", b));
  EXPECT_FALSE(parse_hex_into("00aBfg", b));
  EXPECT_FALSE(parse_hex("abc"));
}

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},
      {"Pronto · crea", true},
      {"\xF0\x9F\x98\x80", true},       // U+1F600
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate D800
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80", false},                  // lone continuation
      {"\xE2\x82", false},              // truncated
      {"\xF8\x88\x80\x80\x80", false},  // 5-byte form
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << testing::PrintToString(c.s);
}

TEST(Utf8, Utf16ConversionBothWays) {
  std::string s = "Kestrovaline · Richiesta remota \xF0\x9F\x98\x80";
  auto w = utf8_to_utf16(s);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), s.size() - 1 - 2);  // "·" is 2 bytes -> 1 unit, emoji 4 bytes -> 2 units
  EXPECT_EQ(utf16_to_utf8(*w), s);
  EXPECT_FALSE(utf8_to_utf16("\xC0\xAF"));
  // Half a surrogate pair, high or low, stands for no character and has no UTF-8 form, so the
  // conversion fails.
  EXPECT_FALSE(utf16_to_utf8(std::u16string(1, u'\xD800')));
  EXPECT_FALSE(utf16_to_utf8(std::u16string(1, u'\xDC00')));
  EXPECT_EQ(trim_ascii("  \tVIEW \r\n"), "VIEW");
}

TEST(SocketAddr, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"127.0.0.1:39380", true}, {"10.1.2.3:50000", true}, {"0.0.0.0:0", true},
               {"256.0.0.1:1", false},    {"1.2.3:4", false},       {"1.2.3.4", false},
               {"1.2.3.4:65536", false},  {"01.2.3.4:5", false},    {"1.2.3.4:", false},
               {"1.2.3.4:5x", false},     {" 1.2.3.4:5", false},    {"1.2.3.4.5:6", false}};
  for (const auto& c : cases) EXPECT_EQ(SocketAddrV4::parse(c.text).has_value(), c.ok) << c.text;
  auto a = SocketAddrV4::parse("192.0.2.1:9");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->to_string(), "192.0.2.1:9");
}

// A handle kind whose closes are written down, to see what each operation closes.
std::vector<int> closed;
// -1 stands for "holds nothing" and must never reach close. Closing only appends the value, so
// order and repeats stay visible.
struct RecordedTraits {
  using value_type = int;
  static int invalid() { return -1; }
  static void close(int v) { closed.push_back(v); }
};
using Recorded = Unique<RecordedTraits>;

TEST(Unique, ClosesEachValueOnceAndOnlyWhatItOwns) {
  struct Case {
    const char* what;
    void (*run)();
    std::vector<int> closes;
  };
  const Case cases[] = {
      {"end of scope", [] { Recorded a(3); }, {3}},
      {"reset to the same value",
       [] {
         // Resetting to the value already held must not close it, or the wrapper would keep a
         // closed handle and close it again at the end of the scope.
         Recorded a(3);
         a.reset(3);
       },
       {3}},
      {"reset to another value",
       [] {
         Recorded a(3);
         a.reset(4);
       },
       {3, 4}},
      {"reset to nothing",
       [] {
         Recorded a(3);
         a.reset();
         EXPECT_FALSE(a);
       },
       {3}},
      {"released",
       [] {
         Recorded a(3);
         EXPECT_EQ(a.release(), 3);
         EXPECT_FALSE(a);
       },
       {}},
      {"moved from",
       [] {
         Recorded a(3);
         Recorded b(std::move(a));
         EXPECT_EQ(b.get(), 3);
       },
       {3}},
      {"moved onto",
       [] {
         Recorded a(3), b(4);
         // b closes its own 4 as it takes over 3, then closes 3 at the end of the scope. a is
         // empty by then and adds nothing.
         b = std::move(a);
         EXPECT_EQ(b.get(), 3);
       },
       {4, 3}},
      {"moved onto itself",
       [] {
         Recorded a(3);
         Recorded& same = a;
         // A move onto itself through a reference: the value must survive it and be closed once,
         // at the end of the scope.
         a = std::move(same);
       },
       {3}},
  };
  for (const Case& c : cases) {
    closed.clear();
    // The objects live inside the called lambda, so the closes at the end of its scope are already
    // in the list when it is compared.
    c.run();
    EXPECT_EQ(closed, c.closes) << c.what;
  }
}

TEST(RunMode, FirstArgumentPicksTheMode) {
  const char* none[] = {"k"};
  const char* peer[] = {"k", "--peer-mcp"};
  const char* pair[] = {"k", "--pair-local", "x"};
  const char* mcp[] = {"k", "--mcp"};
  const char* other[] = {"k", "--MCP"};
  const char* later[] = {"k", "x", "--mcp"};
  // Only the argument right after the program name counts, compared with its case: --MCP, or --mcp
  // in second place, gives the window mode.
  EXPECT_EQ(select_run_mode(1, none), RunMode::gui);
  EXPECT_EQ(select_run_mode(2, peer), RunMode::peer_mcp);
  EXPECT_EQ(select_run_mode(3, pair), RunMode::pair_local);
  EXPECT_EQ(select_run_mode(2, mcp), RunMode::mcp);
  EXPECT_EQ(select_run_mode(2, other), RunMode::gui);
  EXPECT_EQ(select_run_mode(3, later), RunMode::gui);
}

}  // namespace
}  // namespace kv
