/*
 * Checks the text forms of an offer and of the lines exchanged during its transfer. Valid values
 * are formatted and parsed back to equal ones, while a few exact strings pin the format itself,
 * which a round trip alone would not catch. Malformed inputs must yield nothing rather than a
 * repaired value.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/offer.h"
#include "transfer/transfer_wire.h"

namespace kv::transfer {
namespace {

constexpr std::string_view fp = "0123456789abcdef";

TEST(Offer, WrittenAndReadBack) {
  // The name is the rest of the line, so its double space and trailing space must survive; the
  // size is exactly 4 GiB, the largest accepted.
  const Offer file{Offer::Kind::file, 42, 4294967296ull, std::string(fp), "a b  c\u00e8.txt "};
  EXPECT_EQ(format_offer(file), "FILE 42 4294967296 0123456789abcdef a b  c\u00e8.txt ");
  EXPECT_EQ(parse_offer(format_offer(file)), file);
  // A text offer carries no name, so its line stops at the fingerprint without a trailing space;
  // 65536 is the largest size, as 65537 is refused below.
  const Offer text{Offer::Kind::text, 7, 65536, std::string(fp), ""};
  EXPECT_EQ(format_offer(text), "TEXT 7 65536 0123456789abcdef");
  EXPECT_EQ(parse_offer(format_offer(text)), text);
  EXPECT_EQ(parse_offer("FILE 1 0 0123456789abcdef x")->size, 0u);
}

TEST(Offer, MalformedOffersAreRefused) {
  const std::string long_name(wire::offered_name_max + 1, 'n');
  const std::string cases[] = {
      "FILE 1 10 0123456789abcdef",     // no name
      "FILE 1 10 0123456789abcdef ",    // an empty one
      "FILE 0 10 0123456789abcdef x",   // identity 0
      "FILE 01 10 0123456789abcdef x",  // leading zero
      "FILE +1 10 0123456789abcdef x",  // sign
      "FILE 1 -10 0123456789abcdef x",
      "FILE 1 4294967297 0123456789abcdef x",  // over 4 GiB
      "FILE 1 99999999999999999999 0123456789abcdef x",
      "FILE 1 10 0123456789ABCDEF x",   // upper case
      "FILE 1 10 0123456789abcde x",    // 15 digits
      "FILE 1 10 0123456789abcdef0 x",  // 17
      "FILE  1 10 0123456789abcdef x",
      "FILE 1 10 0123456789abcdef \xff",  // not UTF-8
      "FILE 1 10 0123456789abcdef " + long_name,
      "TEXT 1 0 0123456789abcdef",  // empty text
      "TEXT 1 65537 0123456789abcdef",
      "TEXT 1 10 0123456789abcdef name",
      "TEXT 1 10 0123456789abcdef ",
      "FILES 1 10 0123456789abcdef x",
      "file 1 10 0123456789abcdef x",
      "FILE",
      "",
  };
  for (const std::string& bad : cases) EXPECT_FALSE(parse_offer(bad)) << bad;
  // Only the first word decides: FILE junk counts as a request though it is no valid offer, and
  // ASKFILE does not match by its ending.
  EXPECT_TRUE(is_offer_request("FILE junk"));
  EXPECT_TRUE(is_offer_request("TEXT"));
  EXPECT_FALSE(is_offer_request("ASKFILE"));
  EXPECT_FALSE(is_offer_request("SUMMARY"));
}

TEST(TransferLine, WrittenAndReadBackAndMalformedRefused) {
  using K = TransferLine::Kind;
  // The last field is the optional second number of GOT, tried here at the largest 64-bit value.
  const TransferLine good[] = {
      {9, K::chunk, 1, "", 0, {}},      {9, K::chunk, wire::chunk_max, "", 0, {}},
      {9, K::end, 0, "", 0, {}},        {9, K::cancel, 0, "", 0, {}},
      {9, K::saved, 0, "", 0, {}},      {9, K::failed, 0, "FINGERPRINT", 0, {}},
      {9, K::got, 0, "", 4000, {}},     {9, K::got, 0, "", wire::file_size_max, {}},
      {9, K::got, 0, "", 1, 18446744073709551615u},
  };

  for (const auto& line : good) EXPECT_EQ(parse_transfer_line(format_transfer_line(line)), line);
  // good[1] is the chunk_max entry, so reordering the table breaks this check.
  EXPECT_EQ(format_transfer_line(good[1]), "9 C 32000");
  for (const char* bad : {"9 C 0", "9 C 32001", "9 C", "9 C 10 ", "9 C 010", "9 END ", "9 END x", "0 END",
                          "9  END", "9 FAILED", "9 FAILED disk", "9 FAILED DISK X", "9 DONE", "END", "9 GOT", "9 GOT -1", "9 GOT 01",
                          "9 GOT 4294967297", "9 GOT 5 6 7", "9 GOT 5 06", "9 GOT 5 ", ""})
    EXPECT_FALSE(parse_transfer_line(bad)) << bad;
}

}  // namespace
}  // namespace kv::transfer
