// The frames of the remote desktop through the codec: the sharing side's encoding rule (73, then
// 46, within 900,000 bytes) and the viewer's decoding limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "jpeg/jpeg.h"
#include "screen/screen.h"
#include "screen/screen_window.h"
#include "support/jpeg_pictures.h"

namespace kv {
namespace {

test::Picture noise_picture(std::uint32_t w, std::uint32_t h) {
  test::Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t s = 7;
  for (auto& b : p.bgrx) b = static_cast<std::uint8_t>(test::next_random(s));
  return p;
}

// The encoder's own output at one quality, without a size limit.
std::optional<std::vector<std::uint8_t>> encoded_at(const test::Picture& p, int quality) {
  std::vector<std::uint8_t> out(std::size_t(p.width) * p.height * 4 + 100000);
  auto n = jpeg::encode_bgrx(p.bgrx.data(), p.width, p.height, p.width * 4, quality, out);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

TEST(FrameEncoding, Quality73ThenQuality46WithinTheLimit) {
  // A screen: quality 73 fits, and the frame decodes back close to the picture.
  const auto screen = test::screen_picture(1600, 900);
  auto frame = encode_frame(screen.bgrx.data(), screen.width, screen.height, screen.width * 4);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, *encoded_at(screen, 73));
  EXPECT_TRUE(passes_jpeg_test(*frame));
  auto decoded = decode_frame(*frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1600u);
  EXPECT_EQ(decoded->height, 900u);
  EXPECT_GT(test::psnr_bgr(screen, decoded->bgrx), 30.0);

  // Noise at the largest capture size: over 900,000 bytes at 73, under at 46.
  const auto noise = noise_picture(1600, 1000);
  ASSERT_GT(encoded_at(noise, 73)->size(), frame_size_max);
  ASSERT_LE(encoded_at(noise, 46)->size(), frame_size_max);
  frame = encode_frame(noise.bgrx.data(), noise.width, noise.height, noise.width * 4);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, *encoded_at(noise, 46));

  // Too large at both: the capture fails.
  const auto more_noise = noise_picture(2400, 1600);
  ASSERT_GT(encoded_at(more_noise, 46)->size(), frame_size_max);
  EXPECT_FALSE(
      encode_frame(more_noise.bgrx.data(), more_noise.width, more_noise.height, more_noise.width * 4));
  EXPECT_FALSE(encode_frame(screen.bgrx.data(), 0, 900, 0));
}

TEST(FrameEncoding, TheTopRungIsTodaysFrameAndLowerRungsAreSmaller) {
  const auto photo = test::photo_picture(1600, 900);
  const auto top = encode_frame(photo.bgrx.data(), photo.width, photo.height, photo.width * 4, rung_top);
  ASSERT_TRUE(top);
  // Byte for byte the frame without a ladder: quality 73 within the limit.
  EXPECT_EQ(*top, *encode_frame(photo.bgrx.data(), photo.width, photo.height, photo.width * 4));
  EXPECT_EQ(*top, *encoded_at(photo, 73));
  // Noise over the limit at 73 still falls back to 46 at the top rung only.
  const auto noise = noise_picture(1600, 1000);
  EXPECT_EQ(*encode_frame(noise.bgrx.data(), noise.width, noise.height, noise.width * 4, rung_top),
            *encoded_at(noise, 46));

  std::size_t above = top->size();
  for (std::size_t rung = 1; rung < frame_rungs.size(); ++rung) {
    const PictureSize size = *capture_size(1600, 900, rung);
    const auto p =
        test::photo_picture(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
    auto frame = encode_frame(p.bgrx.data(), p.width, p.height, p.width * 4, rung);
    ASSERT_TRUE(frame) << rung;
    EXPECT_EQ(*frame, *encoded_at(p, frame_rungs[rung].quality)) << rung;
    EXPECT_LT(frame->size(), above) << rung;
    above = frame->size();
    auto decoded = decode_frame(*frame);
    ASSERT_TRUE(decoded) << rung;
    EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(size.width));
    EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(size.height));
  }
  EXPECT_FALSE(
      encode_frame(photo.bgrx.data(), photo.width, photo.height, photo.width * 4, frame_rungs.size()));
}

// An 8 x 8 greyscale baseline JPEG.
const char* const grey_hex =
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912"
    "130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc0000b080008"
    "000801011100ffc40014000100000000000000000000000000000001ffc4001410010000000000000000000000000000"
    "0000ffda0008010100003f001fffd9";

TEST(FrameDecoding, OnlyColourFramesUpTo2048Pixels) {
  const auto grey = *parse_hex(grey_hex);
  ASSERT_TRUE(jpeg::read_header(grey));
  EXPECT_EQ(jpeg::read_header(grey)->components, 1);
  EXPECT_FALSE(decode_frame(grey));

  for (auto [w, h, ok] :
       {std::tuple{2048u, 8u, true}, std::tuple{2049u, 8u, false}, std::tuple{8u, 2048u, true},
        std::tuple{8u, 2049u, false}, std::tuple{1u, 1u, true}}) {
    const auto p = test::photo_picture(w, h);
    auto frame = decode_frame(*encoded_at(p, 73));
    EXPECT_EQ(frame.has_value(), ok) << w << "x" << h;
    if (frame) {
      EXPECT_EQ(frame->bgrx.size(), std::size_t(w) * h * 4);
    }
  }

  // Damaged frames never decode partly.
  auto good = *encoded_at(test::photo_picture(64, 48), 73);
  for (std::size_t cut : {good.size() / 2, std::size_t{20}, std::size_t{2}}) {
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + cut);
    EXPECT_FALSE(decode_frame(truncated)) << cut;
  }
  EXPECT_FALSE(decode_frame(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
}

// The capturing thread keeps its encoding buffer and the viewer decodes into the picture before:
// frames of other sizes in turn come out as fresh ones would.
TEST(FrameDecoding, BuffersKeptFromFrameToFrameChangeNothing) {
  const auto screen = test::screen_picture(1600, 900);
  const auto photo = test::photo_picture(200, 120);
  std::vector<std::uint8_t> before(3 * 5 * 4, 0xAB);  // a stale picture of another size
  for (const test::Picture* p : {&screen, &photo, &screen, &photo, &photo}) {
    auto frame = encode_frame(p->bgrx.data(), p->width, p->height, p->width * 4);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, *encoded_at(*p, 73));
    auto fresh = decode_frame(*frame);
    auto reused = decode_frame(*frame, std::move(before));
    ASSERT_TRUE(fresh && reused);
    EXPECT_EQ(reused->width, p->width);
    EXPECT_EQ(reused->bgrx, fresh->bgrx);
    before = std::move(reused->bgrx);
    std::fill(before.begin(), before.end(), std::uint8_t{0xAB});
  }
}

}  // namespace
}  // namespace kv
