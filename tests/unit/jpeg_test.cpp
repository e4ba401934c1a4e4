#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "jpeg/jpeg_internal.h"
#include "support/jpeg_pictures.h"

namespace kv::jpeg {
namespace {

using test::Picture;

std::vector<std::uint8_t> encode(const Kernels& k, const Picture& p, int quality) {
  std::vector<std::uint8_t> out(std::size_t(p.width) * p.height * 4 + 4096);
  auto n = encode_bgrx_with(k, p.bgrx.data(), p.width, p.height, std::size_t(p.width) * 4, quality, out);
  EXPECT_TRUE(n) << p.width << "x" << p.height << " q" << quality;
  out.resize(n ? *n : 0);
  return out;
}

// Offset of the first marker `m` (FF m) in a file of ours.
std::size_t find_marker(const std::vector<std::uint8_t>& f, std::uint8_t m) {
  for (std::size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == m) return i;
  ADD_FAILURE() << "no marker " << int(m);
  return 0;
}

int decode_error(const std::vector<std::uint8_t>& f, const Limits& limits = Limits{}) {
  std::vector<std::uint8_t> px;
  auto r = decode_bgrx(f, limits, px);
  return r ? 0 : r.error().code;
}

TEST(Jpeg, RoundTripKeepsSizeAndPicture) {
  struct Case {
    std::uint32_t w, h;
    int q;
    double screen_floor, photo_floor;
  };
  // Tiny pictures are all edge: 4:2:0 takes most of their colour detail.
  const Case cases[] = {{1, 1, 73, 40, 40},     {7, 9, 46, 30, 18},     {7, 9, 95, 45, 20},
                        {16, 16, 73, 24, 22},   {33, 17, 73, 25, 23},   {320, 200, 46, 26, 30},
                        {320, 200, 73, 31, 32}, {320, 200, 95, 39, 36}, {1600, 1000, 73, 31, 34}};
  for (const Case& c : cases)
    for (bool screen : {true, false}) {
      const Picture p = screen ? test::screen_picture(c.w, c.h) : test::photo_picture(c.w, c.h);
      const auto file = encode(best_kernels(), p, c.q);
      ASSERT_GE(file.size(), 4u);
      EXPECT_EQ(file[0], 0xFF);
      EXPECT_EQ(file[1], 0xD8);
      EXPECT_EQ(file[file.size() - 2], 0xFF);
      EXPECT_EQ(file[file.size() - 1], 0xD9);
      auto hd = read_header(file);
      ASSERT_TRUE(hd);
      EXPECT_EQ(hd->width, c.w);
      EXPECT_EQ(hd->height, c.h);
      EXPECT_EQ(hd->components, 3);
      std::vector<std::uint8_t> px;
      auto dd = decode_bgrx(file, Limits{}, px);
      ASSERT_TRUE(dd) << decode_error_text(dd.error().code);
      ASSERT_EQ(px.size(), std::size_t(c.w) * c.h * 4);
      EXPECT_GE(test::psnr_bgr(p, px), screen ? c.screen_floor : c.photo_floor)
          << c.w << "x" << c.h << " q" << c.q << (screen ? " screen" : " photo");
      for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 0);
    }
}

TEST(Jpeg, QualityOrdersSizeAndFlatColoursSurvive) {
  const Picture p = test::photo_picture(256, 128);
  const auto q46 = encode(best_kernels(), p, 46), q73 = encode(best_kernels(), p, 73),
             q95 = encode(best_kernels(), p, 95);
  EXPECT_LT(q46.size(), q73.size());
  EXPECT_LT(q73.size(), q95.size());
  // A flat colour (odd size, so the edges are replicated) comes back within a level or two.
  Picture flat{37, 23, std::vector<std::uint8_t>(37 * 23 * 4)};
  for (std::size_t i = 0; i < flat.bgrx.size(); i += 4)
    test::put_pixel(flat, (i / 4) % 37, (i / 4) / 37, 200, 30, 90);
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(decode_bgrx(encode(best_kernels(), flat, 90), Limits{}, px));
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_NEAR(px[i + 2], 200, 2) << i;
    ASSERT_NEAR(px[i + 1], 30, 2) << i;
    ASSERT_NEAR(px[i], 90, 2) << i;
  }
}

TEST(Jpeg, EncoderHonoursRowLengthBoundAndArguments) {
  const Picture p = test::screen_picture(45, 31);
  const auto packed = encode(best_kernels(), p, 73);
  // The same rows 200 bytes apart (a bitmap with padding) give the same file.
  std::vector<std::uint8_t> padded(200 * 31, 0x5A);
  for (int y = 0; y < 31; ++y) std::memcpy(&padded[y * 200], &p.bgrx[y * 45 * 4], 45 * 4);
  std::vector<std::uint8_t> out(packed.size());
  auto n = encode_bgrx(padded.data(), 45, 31, 200, 73, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(out, packed);
  // An exact-size buffer works; one byte less (or any shorter) fails without writing past it.
  for (std::size_t cap : {packed.size() - 1, packed.size() / 2, std::size_t{100}, std::size_t{0}}) {
    std::vector<std::uint8_t> small(cap + 16, 0xEE);
    auto r = encode_bgrx(p.bgrx.data(), 45, 31, 45 * 4, 73, std::span(small.data(), cap));
    ASSERT_FALSE(r) << cap;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
    for (std::size_t i = cap; i < small.size(); ++i) ASSERT_EQ(small[i], 0xEE) << cap;
  }
  // The same near the end of a file with stuffed bytes (0xFF 0x00 in its data), all in its one row
  // of macroblocks: every buffer too short by up to 64 bytes fails without writing past it,
  // whether it ends in the data as written or in the room the stuffing needs; the exact size gives
  // the same file.
  const Picture photo = test::photo_picture(256, 16);
  const auto file = encode(best_kernels(), photo, 95);
  const std::uint8_t stuffed[] = {0xFF, 0x00};
  ASSERT_NE(std::search(file.begin(), file.end(), std::begin(stuffed), std::end(stuffed)), file.end());
  for (std::size_t cap = file.size() - 64; cap <= file.size(); ++cap) {
    std::vector<std::uint8_t> buf(cap + 16, 0xEE);
    auto r = encode_bgrx(photo.bgrx.data(), 256, 16, 256 * 4, 95, std::span(buf.data(), cap));
    for (std::size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << cap;
    if (cap < file.size()) {
      ASSERT_FALSE(r) << cap;
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), buf.begin()));
  }
  std::vector<std::uint8_t> big(100000);
  const std::uint8_t* px = p.bgrx.data();
  EXPECT_FALSE(encode_bgrx(nullptr, 45, 31, 180, 73, big));
  EXPECT_FALSE(encode_bgrx(px, 0, 31, 180, 73, big));
  EXPECT_FALSE(encode_bgrx(px, 45, 0, 180, 73, big));
  EXPECT_FALSE(encode_bgrx(px, 45, 31, 179, 73, big));
  EXPECT_FALSE(encode_bgrx(px, 45, 31, 180, 0, big));
  EXPECT_FALSE(encode_bgrx(px, 45, 31, 180, 101, big));
  EXPECT_FALSE(encode_bgrx(px, 65536, 1, 65536 * 4, 73, big));
  EXPECT_TRUE(encode_bgrx(px, 45, 31, 180, 1, big));
  EXPECT_TRUE(encode_bgrx(px, 45, 31, 180, 100, big));
}

// A greyscale 8x8 file built by hand: one block, DC 0 (mid grey), end of block. Its quantisation
// table has steps of 1 in 8 or 16 bits, the last one `last_step`.
std::vector<std::uint8_t> grey_file(bool sixteen_bit = false, std::uint8_t last_step = 1) {
  std::vector<std::uint8_t> f = {
      0xFF, 0xD8, 0xFF, 0xDB, 0, std::uint8_t(sixteen_bit ? 131 : 67), std::uint8_t(sixteen_bit ? 0x10 : 0)};
  for (int i = 0; i < 64; ++i) {
    if (sixteen_bit) f.push_back(0);
    f.push_back(i == 63 ? last_step : 1);
  }
  for (std::uint8_t b : {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}) f.push_back(b);
  const std::uint8_t dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::uint8_t ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  f.insert(f.end(), {0xFF, 0xC4, 0, 2 + 17 + 12 + 17 + 162, 0x00});
  f.insert(f.end(), dc_counts, dc_counts + 16);
  f.insert(f.end(), std_dc_luma.symbols.begin(), std_dc_luma.symbols.end());
  f.push_back(0x10);
  f.insert(f.end(), ac_counts, ac_counts + 16);
  f.insert(f.end(), std_ac_luma.symbols.begin(), std_ac_luma.symbols.end());
  for (std::uint8_t b : {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0}) f.push_back(b);
  f.push_back(0x2B);  // DC "00" (difference 0), EOB "1010", padding "11"
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

TEST(Jpeg, GreyscaleIsReportedAsOneComponent) {
  const auto f = grey_file();
  auto hd = read_header(f);
  ASSERT_TRUE(hd);
  EXPECT_EQ(hd->components, 1);
  EXPECT_EQ(hd->width, 8u);
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(decode_bgrx(f, Limits{}, px));
  ASSERT_EQ(px.size(), 8u * 8 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], 128);
    EXPECT_EQ(px[i + 2], 128);
  }
  // The same with a 16-bit table; a zero step in either is refused, though this block never uses it.
  EXPECT_EQ(decode_error(grey_file(true)), 0);
  EXPECT_EQ(decode_error(grey_file(false, 0)), int(DecodeError::bad_table));
  EXPECT_EQ(decode_error(grey_file(true, 0)), int(DecodeError::bad_table));
}

TEST(Jpeg, RefusesUnsupportedAndDamagedFiles) {
  const auto good = encode(best_kernels(), test::photo_picture(48, 40), 73);
  ASSERT_EQ(decode_error(good), 0);
  const std::size_t sof = find_marker(good, 0xC0), sos = find_marker(good, 0xDA),
                    dqt = find_marker(good, 0xDB), dht = find_marker(good, 0xC4);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    std::size_t at2;  // a second byte to set, or 0
    std::uint8_t value2;
    DecodeError want;
    bool header_too;  // read_header refuses it as well
  };
  const Case cases[] = {
      {"progressive", sof + 1, 0xC2, 0, 0, DecodeError::progressive, true},
      {"arithmetic", sof + 1, 0xC9, 0, 0, DecodeError::arithmetic, true},
      {"lossless", sof + 1, 0xC3, 0, 0, DecodeError::lossless, true},
      {"12-bit", sof + 4, 12, 0, 0, DecodeError::precision, true},
      {"zero height", sof + 5, 0, sof + 6, 0, DecodeError::bad_frame, true},
      {"length past the end", dqt + 2, 0xFF, 0, 0, DecodeError::truncated, true},
      // One code of length 1 instead of one of length 2: then five of length 3 no longer fit.
      {"over-subscribed Huffman table", dht + 5, 1, dht + 6, 0, DecodeError::bad_table, false},
      {"scan component the frame lacks", sos + 9, 9, 0, 0, DecodeError::bad_scan, false},
      {"scan with an undefined table", sos + 8, 0x22, 0, 0, DecodeError::missing_table, false},
      {"not a JPEG", 1, 0xD9, 0, 0, DecodeError::not_jpeg, true},
      // Quantisation steps are 1-255: a zero DC step of the luma table, a zero AC step of the
      // chroma one (its last entry).
      {"zero luma quantisation step", dqt + 5, 0, 0, 0, DecodeError::bad_table, true},
      {"zero chroma quantisation step", dqt + 3 + 2 * 65, 0, 0, 0, DecodeError::bad_table, true},
  };
  for (const Case& c : cases) {
    auto f = good;
    f[c.at] = c.value;
    if (c.at2) f[c.at2] = c.value2;
    EXPECT_EQ(decode_error(f), int(c.want)) << c.what;
    if (c.header_too) {
      auto h = read_header(f);
      ASSERT_FALSE(h) << c.what;
      EXPECT_EQ(h.error().code, int(c.want)) << c.what;
    }
  }
  // The entropy data corrupted by a stray marker, and a restart marker where none belongs.
  auto f = good;
  f[sos + 30] = 0xFF;
  f[sos + 31] = 0xC4;
  EXPECT_NE(decode_error(f), 0);
  f[sos + 31] = 0xD3;
  EXPECT_NE(decode_error(f), 0);
}

TEST(Jpeg, EveryTruncationIsRefused) {
  const auto good = encode(best_kernels(), test::screen_picture(40, 24), 73);
  ASSERT_EQ(decode_error(good), 0);
  for (std::size_t n = 0; n < good.size(); ++n) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
    ASSERT_NE(decode_error(cut), 0) << "cut at " << n;
  }
  // Truncated at a marker is refused with its own error.
  const std::size_t eoi = good.size() - 2;
  EXPECT_EQ(decode_error({good.begin(), good.begin() + eoi}), int(DecodeError::truncated));
  EXPECT_EQ(decode_error({good.begin(), good.begin() + find_marker(good, 0xDA)}),
            int(DecodeError::truncated));
}

TEST(Jpeg, LimitsAreCheckedFromTheHeader) {
  Picture p = test::photo_picture(2049, 16);
  std::vector<std::uint8_t> out(2049 * 16 * 4);
  auto n = encode_bgrx(p.bgrx.data(), 2049, 16, 2049 * 4, 73, out);
  ASSERT_TRUE(n);
  out.resize(*n);
  auto hd = read_header(out);
  ASSERT_TRUE(hd);
  EXPECT_EQ(hd->width, 2049u);
  std::vector<std::uint8_t> px;
  auto r = decode_bgrx(out, Limits{}, px);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, int(DecodeError::too_large));
  EXPECT_TRUE(px.empty());
  EXPECT_TRUE(decode_bgrx(out, Limits{2049, 16, 2049 * 16 * 3}, px));
  // The buffer limit counts the decoded samples: width x height x components.
  EXPECT_EQ(decode_error(out, Limits{4096, 4096, 2049 * 16 * 3 - 1}), int(DecodeError::too_large));
  EXPECT_EQ(decode_error(out, Limits{4096, 15, 100000000}), int(DecodeError::too_large));
}

// The decoder keeps a thread's planes for its next decode: every picture decoded after others of
// other sizes and layouts, and after a refused file, gives the pixels a thread that decodes only
// it gives.
TEST(Jpeg, KeptPlanesGiveTheSamePixelsAsFreshOnes) {
  std::vector<std::vector<std::uint8_t>> files = {
      encode(best_kernels(), test::screen_picture(33, 17), 95),
      encode(best_kernels(), test::photo_picture(1600, 1000), 73)};
  std::vector<std::uint8_t> cut = files[1];
  cut.resize(cut.size() / 2);
  files.push_back(cut);
  files.push_back(grey_file());
  files.push_back(encode(best_kernels(), test::photo_picture(320, 200), 46));
  files.push_back(files[1]);
  auto decode_one = [](const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>& px) {
    px.assign(7, 0x5A);  // resized by the decode
    return bool(decode_bgrx(f, Limits{}, px));
  };
  std::vector<std::vector<std::uint8_t>> in_turn(files.size());
  std::vector<bool> ok_in_turn(files.size());
  std::thread([&] {
    for (std::size_t i = 0; i < files.size(); ++i) ok_in_turn[i] = decode_one(files[i], in_turn[i]);
  }).join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::uint8_t> alone;
    bool ok = false;
    std::thread([&] { ok = decode_one(files[i], alone); }).join();
    EXPECT_EQ(ok_in_turn[i], ok) << i;
    EXPECT_EQ(ok, i != 2) << i;
    if (ok) {
      EXPECT_TRUE(in_turn[i] == alone) << i;
    }
  }
}

}  // namespace
}  // namespace kv::jpeg

namespace kv::jpeg {
namespace {

// Every fast kernel set this processor runs, each checked against the scalar one.
std::vector<const Kernels*> fast_sets() {
  std::vector<const Kernels*> v{&sse2_kernels()};
  if (&best_kernels() != v[0]) v.push_back(&best_kernels());
  return v;
}

TEST(JpegKernels, FastKernelsMatchScalarOnRandomInput) {
  std::uint32_t s = 12345;
  auto rnd = [&] { return test::next_random(s); };
  const Kernels& sc = scalar_kernels();
  for (const Kernels* fast : fast_sets()) {
    for (int iter = 0; iter < 2000; ++iter) {
      // Forward DCT and quantisation: any samples, any quality's tables.
      alignas(16) std::int16_t block[8 * 12];
      for (auto& v : block)
        v = static_cast<std::int16_t>(iter % 7 == 0 ? ((rnd() & 1) ? 127 : -128) : int(rnd() % 256) - 128);
      std::uint8_t table[64];
      for (auto& t : table) t = static_cast<std::uint8_t>(1 + rnd() % 255);
      QuantRecip q;
      make_quant(table, q);
      std::int16_t a[64], b[64];
      sc.fdct_quant(block, 12, q, a);
      fast->fdct_quant(block, 12, q, b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "fdct_quant " << iter;
      // The paired form: this block beside the one four columns on.
      std::int16_t a2[64], b1[64], b2[64];
      sc.fdct_quant(block + 4, 12, q, a2);
      fast->fdct_quant2(block, block + 4, 12, q, b1, b2);
      ASSERT_EQ(0, std::memcmp(a, b1, sizeof a)) << "fdct_quant2 " << iter;
      ASSERT_EQ(0, std::memcmp(a2, b2, sizeof a)) << "fdct_quant2 " << iter;

      // Inverse DCT: real-sized coefficients, and hostile ones that hit the clamps.
      alignas(16) std::int16_t coef[64];
      const int range = iter % 3 == 0 ? 65536 : iter % 3 == 1 ? 2048 : 64;
      for (auto& v : coef) v = static_cast<std::int16_t>(int(rnd() % unsigned(range)) - range / 2);
      if (iter % 5 == 0)
        for (int i = 0; i < 64; ++i) coef[i] = (rnd() & 1) ? 32767 : -32768;
      std::uint8_t pa[8 * 11], pb[8 * 11];
      std::memset(pa, 0, sizeof pa);
      std::memset(pb, 0, sizeof pb);
      sc.idct(coef, pa, 11);
      fast->idct(coef, pb, 11);
      ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << "idct " << iter;
      // The paired form, with a second block and another stride.
      alignas(16) std::int16_t coef2[64];
      for (auto& v : coef2) v = static_cast<std::int16_t>(int(rnd() % 2048) - 1024);
      std::uint8_t qa[8 * 9] = {}, qb1[8 * 11] = {}, qb2[8 * 9] = {};
      sc.idct(coef2, qa, 9);
      fast->idct2(coef, qb1, 11, coef2, qb2, 9);
      ASSERT_EQ(0, std::memcmp(pa, qb1, sizeof pa)) << "idct2 " << iter;
      ASSERT_EQ(0, std::memcmp(qa, qb2, sizeof qa)) << "idct2 " << iter;

      // Colour conversions, with lengths that leave a remainder for the scalar tail.
      const std::size_t pairs = 1 + rnd() % 21, n = 1 + rnd() % 41;
      std::vector<std::uint8_t> r0(8 * pairs), r1(8 * pairs), y(n), cb(n), cr(n);
      for (auto* v : {&r0, &r1, &y, &cb, &cr})
        for (auto& x : *v) x = static_cast<std::uint8_t>(iter % 11 == 0 ? ((rnd() & 1) ? 255 : 0) : rnd());
      std::vector<std::int16_t> ya(4 * pairs), yb(4 * pairs), ca(2 * pairs), cb2(2 * pairs);
      sc.bgrx_to_ycc420(r0.data(), r1.data(), pairs, ya.data(), ya.data() + 2 * pairs, ca.data(),
                        ca.data() + pairs);
      fast->bgrx_to_ycc420(r0.data(), r1.data(), pairs, yb.data(), yb.data() + 2 * pairs, cb2.data(),
                           cb2.data() + pairs);
      ASSERT_EQ(ya, yb) << "bgrx_to_ycc420 " << iter;
      ASSERT_EQ(ca, cb2) << "bgrx_to_ycc420 chroma " << iter;
      std::vector<std::uint8_t> oa(4 * n), ob(4 * n);
      sc.ycc_to_bgrx(y.data(), cb.data(), cr.data(), n, oa.data());
      fast->ycc_to_bgrx(y.data(), cb.data(), cr.data(), n, ob.data());
      ASSERT_EQ(oa, ob) << "ycc_to_bgrx " << iter;

      // Upsampling, also across the SSE2 code's 1,024-sample chunks.
      const std::size_t uw = iter % 50 == 0 ? 1000 + rnd() % 1100 : 1 + rnd() % 40;
      std::vector<std::uint8_t> nr(uw), fr(uw), ua(2 * uw), ub(2 * uw);
      for (std::size_t i = 0; i < uw; ++i) {
        nr[i] = static_cast<std::uint8_t>(rnd());
        fr[i] = static_cast<std::uint8_t>(iter % 13 == 0 ? 255 : rnd());
      }
      sc.upsample_h2v2(nr.data(), fr.data(), uw, ua.data());
      fast->upsample_h2v2(nr.data(), fr.data(), uw, ub.data());
      ASSERT_EQ(ua, ub) << "upsample_h2v2 " << uw;
      sc.upsample_h2v1(nr.data(), uw, ua.data());
      fast->upsample_h2v1(nr.data(), uw, ub.data());
      ASSERT_EQ(ua, ub) << "upsample_h2v1 " << uw;
    }
  }
}

// Every step a table of any quality can hold (1-255) and every coefficient up to twice what the
// forward DCT gives: each set's quantiser is |c| / (8 * step) rounded to the nearest, halves away
// from zero.
TEST(JpegKernels, QuantiserRoundsExactly) {
  std::vector<const Kernels*> sets = fast_sets();
  sets.push_back(&scalar_kernels());
  constexpr int top = 16384;
  for (int step = 1; step <= 255; ++step) {
    std::uint8_t table[64];
    std::memset(table, step, sizeof table);
    QuantRecip q;
    make_quant(table, q);
    const int d = 8 * step;
    for (const Kernels* k : sets)
      for (int base = -top; base < top; base += 64) {
        alignas(32) std::int16_t in[64], out[64];
        for (int i = 0; i < 64; ++i) in[i] = static_cast<std::int16_t>(base + i);
        k->quantise(in, q, out);
        for (int i = 0; i < 64; ++i) {
          const int c = in[i], a = c < 0 ? -c : c, want = (c < 0 ? -1 : 1) * ((a + d / 2) / d);
          ASSERT_EQ(out[i], want) << k->name << " c " << c << " step " << step;
        }
      }
  }
}

// Flat grey pictures at every quality through each set (the fast sets code them without the DCT):
// a level v comes back as 128 + dc * t / 8 rounded, where dc is 64 (v - 128) / (8 t) rounded to
// the nearest and t the luma table's DC step. Black at quality 9 (t = 89) must stay black.
TEST(JpegKernels, FlatLevelsComeBackAtEveryQuality) {
  std::vector<const Kernels*> sets = fast_sets();
  sets.push_back(&scalar_kernels());
  for (int quality = 1; quality <= 100; ++quality) {
    std::uint8_t luma[64];
    scaled_table(std_luma_quant, quality, luma);
    const int t = luma[0];
    for (int v : {0, 1, 37, 127, 128, 129, 200, 254, 255}) {
      Picture p{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
      for (std::uint32_t i = 0; i < 256; ++i) test::put_pixel(p, i % 16, i / 16, v, v, v);
      const int c = 64 * (v - 128), a = c < 0 ? -c : c;
      const int dc = (c < 0 ? -1 : 1) * ((a + 4 * t) / (8 * t));
      const int want = std::clamp(int(std::floor(128 + dc * t / 8.0 + 0.5)), 0, 255);
      for (const Kernels* k : sets) {
        std::vector<std::uint8_t> px;
        ASSERT_TRUE(decode_bgrx_with(*k, encode(*k, p, quality), Limits{}, px));
        ASSERT_EQ(px[0], want) << k->name << " level " << v << " q" << quality;
        ASSERT_EQ(px[1], want) << k->name << " level " << v << " q" << quality;
        ASSERT_EQ(px[2], want) << k->name << " level " << v << " q" << quality;
      }
    }
  }
}

TEST(JpegKernels, RowCompareFindsEveryDifference) {
  std::vector<std::uint8_t> a(300), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 200, 300}) {
    b = a;
    EXPECT_TRUE(same_bytes_sse2(a.data(), b.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      b[at] ^= 0x80;
      ASSERT_FALSE(same_bytes_sse2(a.data(), b.data(), n)) << n << " " << at;
      if (at + 1 < n) {
        EXPECT_TRUE(same_bytes_sse2(a.data() + at + 1, b.data() + at + 1, n - at - 1));
      }
      b[at] = a[at];
    }
  }
}

TEST(JpegKernels, EnvironmentVariableForcesTheSet) {
  EXPECT_EQ(kernels_named("scalar"), &scalar_kernels());
  EXPECT_EQ(kernels_named("sse2"), &sse2_kernels());
  EXPECT_EQ(kernels_named("avx2"), avx2_kernels());
  for (const char* other : {"", "AVX2", "avx512", "sse"}) EXPECT_EQ(kernels_named(other), nullptr) << other;
  EXPECT_EQ(kernels_named(nullptr), nullptr);
  // This process's set: the one the variable names (tools/test.sh runs these tests once per set
  // under Wine), else the fastest.
  const char* forced = std::getenv(kernels_variable);
  const Kernels* want = kernels_named(forced);
  if (want == nullptr) want = avx2_kernels() ? avx2_kernels() : &sse2_kernels();
  EXPECT_EQ(&best_kernels(), want) << (forced ? forced : "(not set)") << " gave " << best_kernels().name;
  if (kernels_named(forced)) std::printf("jpeg kernels forced: %s\n", best_kernels().name);
}

TEST(JpegKernels, FastHuffmanOutputMatchesScalar) {
  std::uint32_t s = 777;
  HuffEncodeTable dc{}, ac{};
  // Any prefix-free assignment will do for comparing two writers: code = symbol, 8 bits.
  for (int i = 0; i < 256; ++i) {
    dc.code[i] = ac.code[i] = static_cast<std::uint16_t>(i);
    dc.size[i] = ac.size[i] = 8;
  }
  pack_huffman(dc);
  pack_huffman(ac);
  for (const Kernels* fast : fast_sets()) {
    std::vector<std::uint8_t> ba(1 << 16), bb(1 << 16);
    BitWriter wa, wb;
    wa.out = ba.data();
    wb.out = bb.data();
    wa.cap = wb.cap = ba.size();
    int pa = 0, pb = 0;
    for (int iter = 0; iter < 500; ++iter) {
      std::int16_t zz[64] = {};
      const int density = 1 + int(test::next_random(s) % 64);  // from a lone DC to a full block
      for (int i = 0; i < 64; ++i)
        if (int(test::next_random(s) % 64) < density)
          zz[i] = static_cast<std::int16_t>(int(test::next_random(s) % 2047) - 1023);
      if (iter % 9 == 0) zz[63] = 5;  // no end-of-block symbol
      scalar_kernels().encode_block(wa, zz, pa, dc, ac);
      fast->encode_block(wb, zz, pb, dc, ac);
    }
    wa.finish();
    wb.finish();
    ASSERT_EQ(wa.pos, wb.pos);
    EXPECT_EQ(0, std::memcmp(ba.data(), bb.data(), wa.pos));
  }
}

// The fast sets take the shortcuts for flat content; the scalar set runs the full path on every
// block and row. Files and pixels must be identical on every kind of picture.
TEST(JpegKernels, FastPathsGiveTheSameFilesAndPixels) {
  enum Kind { screen, photo, flat, mosaic, speckled, noise, landscape, photo_desktop };
  auto make = [](Kind kind, std::uint32_t w, std::uint32_t h) {
    switch (kind) {
      case screen:
        return test::screen_picture(w, h);
      case photo:
        return test::photo_picture(w, h);
      case landscape:
        return test::landscape_picture(w, h, 5);
      case photo_desktop:
        return test::photo_desktop_picture(w, h);
      case flat:
        return test::mosaic_picture(w, h, 5, 0);
      case mosaic:
        return test::mosaic_picture(w, h, 2, 0);
      case speckled:
        return test::mosaic_picture(w, h, 3, 20);
      case noise:
        break;
    }
    return test::mosaic_picture(w, h, 4, 1000);
  };
  for (auto [w, h] : {std::pair{1u, 1u}, {7u, 9u}, {33u, 17u}, {61u, 47u}, {256u, 130u}, {1600u, 1000u}})
    for (Kind kind : {screen, photo, flat, mosaic, speckled, noise, landscape, photo_desktop})
      for (int q : {46, 73, 95, 100}) {
        if (w > 300 && q != 73) continue;  // the large frame once per kind
        const Picture p = make(kind, w, h);
        const auto ref = encode(scalar_kernels(), p, q);
        std::vector<std::uint8_t> ref_px;
        ASSERT_TRUE(decode_bgrx_with(scalar_kernels(), ref, Limits{}, ref_px));
        for (const Kernels* fast : fast_sets()) {
          ASSERT_EQ(encode(*fast, p, q), ref)
              << fast->name << " " << w << "x" << h << " kind " << kind << " q" << q;
          std::vector<std::uint8_t> px;
          ASSERT_TRUE(decode_bgrx_with(*fast, ref, Limits{}, px));
          ASSERT_EQ(px, ref_px) << fast->name << " " << w << "x" << h << " kind " << kind << " q" << q;
        }
      }
}

}  // namespace
}  // namespace kv::jpeg
