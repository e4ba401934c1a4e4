// Our codec against libjpeg-turbo (TurboJPEG): its decoder reads our files, our decoder reads its
// files (4:2:0, 4:2:2, 4:4:4, with and without restart markers), and it writes the progressive,
// arithmetic and greyscale files our decoder must refuse or report.
#include <gtest/gtest.h>
#include <turbojpeg.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "support/jpeg_pictures.h"

namespace kv::jpeg {
namespace {

using test::Picture;

// TurboJPEG 2.x takes restart intervals and the coding process from the environment.
class TurboEnv {
 public:
  TurboEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~TurboEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

std::vector<std::uint8_t> turbo_encode(const Picture& p, int subsamp, int quality) {
  tjhandle h = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(h, p.bgrx.data(), int(p.width), int(p.width * 4), int(p.height), TJPF_BGRX, &buf,
                             &size, subsamp, quality, 0);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(h);
  std::vector<std::uint8_t> out(buf, buf + (rc == 0 ? size : 0));
  tjFree(buf);
  tjDestroy(h);
  return out;
}

// Decodes with libjpeg-turbo to BGRX; empty on failure.
std::vector<std::uint8_t> turbo_decode(const std::vector<std::uint8_t>& file, int& w, int& h) {
  tjhandle d = tjInitDecompress();
  int subsamp = 0, cs = 0;
  std::vector<std::uint8_t> px;
  if (tjDecompressHeader3(d, file.data(), file.size(), &w, &h, &subsamp, &cs) == 0) {
    px.resize(std::size_t(w) * h * 4);
    if (tjDecompress2(d, file.data(), file.size(), px.data(), w, w * 4, h, TJPF_BGRX, 0) != 0) px.clear();
  }
  tjDestroy(d);
  return px;
}

std::vector<std::uint8_t> our_encode(const Picture& p, int quality) {
  std::vector<std::uint8_t> out(std::size_t(p.width) * p.height * 4 + 4096);
  auto n = encode_bgrx(p.bgrx.data(), p.width, p.height, std::size_t(p.width) * 4, quality, out);
  EXPECT_TRUE(n);
  out.resize(n ? *n : 0);
  return out;
}

struct Sizes {
  std::uint32_t w, h;
};
constexpr Sizes sizes[] = {{1, 1}, {7, 9}, {1600, 1000}, {2048, 2048}};
// Lets 2,048 x 2,048 colour pictures through (the viewer's own limit refuses them).
constexpr Limits test_limits{2048, 2048, 2048 * 2048 * 3};

// The lowest PSNR we accept against the source, about 1 dB under what both codecs reach on these
// pictures. Tiny pictures are all edge, and 4:2:0 costs them most of their colour detail.
double psnr_floor(bool screen, int quality, std::uint32_t w) {
  if (w < 16) return 18.0;
  const int i = quality == 46 ? 0 : quality == 73 ? 1 : 2;
  constexpr double screen_floor[3] = {25.5, 31.0, 41.0}, photo_floor[3] = {33.0, 34.5, 39.0};
  return screen ? screen_floor[i] : photo_floor[i];
}

TEST(JpegTurbo, TurboDecodesOurFiles) {
  for (auto [w, h] : sizes)
    for (bool screen : {true, false})
      for (int q : {46, 73, 95}) {
        const Picture p = screen ? test::screen_picture(w, h, q) : test::photo_picture(w, h, q);
        const auto file = our_encode(p, q);
        int tw = 0, th = 0;
        const auto px = turbo_decode(file, tw, th);
        ASSERT_FALSE(px.empty()) << w << "x" << h << " q" << q;
        ASSERT_EQ(tw, int(w));
        ASSERT_EQ(th, int(h));
        const double ours = test::psnr_bgr(p, px);
        EXPECT_GE(ours, psnr_floor(screen, q, w))
            << w << "x" << h << " q" << q << (screen ? " screen" : " photo");
        // Against libjpeg-turbo's own file of the same picture at the same quality.
        const auto ref = turbo_encode(p, TJSAMP_420, q);
        const auto ref_px = turbo_decode(ref, tw, th);
        const double theirs = test::psnr_bgr(p, ref_px);
        if (getenv("KV_PRINT"))
          printf("%ux%u q%d %s ours %.2f theirs %.2f\n", w, h, q, screen ? "screen" : "photo", ours, theirs);
        EXPECT_GE(ours, theirs - 0.5) << w << "x" << h << " q" << q << (screen ? " screen" : " photo");
        if (w >= 16) {
          EXPECT_LE(double(file.size()), 1.1 * double(ref.size())) << w << "x" << h << " q" << q;
        }
      }
}

// Pictures narrower than a macroblock or ending inside one: the chroma right of the picture is
// the last chroma sample continued (ChromaPadding::last_sample), not the chroma of the repeated
// last pixel column (libjpeg-turbo's way). Decoded by libjpeg-turbo, our files with our padding
// are on average closer to the source and no larger than with the other one.
TEST(JpegTurbo, NarrowPicturesPadChromaFromTheLastSample) {
  for (bool screen : {false, true}) {
    double psnr[2] = {}, bytes[2] = {};
    int n = 0;
    for (int q : {46, 73, 95})
      for (std::uint32_t w = 1; w < 64; ++w) {
        if (w % 16 == 0) continue;
        for (std::uint32_t h : {8u, 23u, 40u}) {
          const Picture p = screen ? test::screen_picture(w, h, w) : test::photo_picture(w, h, w);
          for (int i = 0; i < 2; ++i) {
            std::vector<std::uint8_t> file(std::size_t(w) * h * 8 + 4096);
            auto r = encode_bgrx_with(best_kernels(), p.bgrx.data(), w, h, std::size_t(w) * 4, q, file,
                                      i == 0 ? ChromaPadding::last_sample : ChromaPadding::last_pixel);
            ASSERT_TRUE(r);
            file.resize(*r);
            int tw = 0, th = 0;
            const auto px = turbo_decode(file, tw, th);
            ASSERT_EQ(px.size(), std::size_t(w) * h * 4);
            psnr[i] += test::psnr_bgr(p, px);
            bytes[i] += double(file.size());
          }
          ++n;
        }
      }
    const char* kind = screen ? "screen" : "photo";
    std::printf(
        "narrow %s pictures (%d): mean PSNR %.3f dB (last sample) / %.3f dB (last pixel), bytes %.0f / "
        "%.0f\n",
        kind, n, psnr[0] / n, psnr[1] / n, bytes[0], bytes[1]);
    EXPECT_GE(psnr[0], psnr[1]) << kind;
    EXPECT_LE(bytes[0], bytes[1]) << kind;
  }
}

TEST(JpegTurbo, WeDecodeTurboFiles) {
  struct Case {
    int subsamp;
    const char* restart;  // TJ_RESTART: rows of MCUs, or blocks with a B
    bool optimize;        // Huffman tables made for the picture instead of the standard's
  };
  const Case cases[] = {{TJSAMP_420, nullptr, false}, {TJSAMP_422, nullptr, false},
                        {TJSAMP_444, nullptr, false}, {TJSAMP_420, "1", false},
                        {TJSAMP_422, "3B", false},    {TJSAMP_444, "7B", false},
                        {TJSAMP_420, nullptr, true},  {TJSAMP_444, "2", true}};
  for (const Case& c : cases)
    for (auto [w, h] : sizes)
      for (bool screen : {true, false})
        for (int q : {46, 73, 95}) {
          if (w == 2048 && q != 73) continue;  // the largest size once per kind is enough
          const Picture p = screen ? test::screen_picture(w, h, q + 1) : test::photo_picture(w, h, q + 1);
          std::vector<std::uint8_t> file;
          {
            TurboEnv restart("TJ_RESTART", c.restart ? c.restart : "0");
            TurboEnv optimize("TJ_OPTIMIZE", c.optimize ? "1" : "0");
            file = turbo_encode(p, c.subsamp, q);
          }
          if (c.optimize && w > 16) {  // made-to-measure tables do shrink the file
            TurboEnv restart("TJ_RESTART", c.restart ? c.restart : "0");
            ASSERT_LT(file.size(), turbo_encode(p, c.subsamp, q).size());
          }
          int tw = 0, th = 0;
          const auto ref_px = turbo_decode(file, tw, th);
          std::vector<std::uint8_t> px;
          auto hd = decode_bgrx(file, test_limits, px);
          const std::string what = std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q) +
                                   " subsamp " + std::to_string(c.subsamp) + " restart " +
                                   (c.restart ? c.restart : "none") + (c.optimize ? " optimised" : "") +
                                   (screen ? " screen" : " photo");
          ASSERT_TRUE(hd) << what << ": " << decode_error_text(hd.error().code);
          EXPECT_EQ(hd->width, w);
          EXPECT_EQ(hd->height, h);
          EXPECT_EQ(hd->components, 3);
          // Our decoder's picture is as close to the source as libjpeg-turbo's own decoding.
          EXPECT_GE(test::psnr_bgr(p, px), test::psnr_bgr(p, ref_px) - 0.3) << what;
          EXPECT_GE(test::psnr_bgr(p, px), psnr_floor(screen, q, w)) << what;
          // Same pixels up to rounding of the two implementations.
          if (w >= 16) {
            Picture ref{w, h, ref_px};
            EXPECT_GE(test::psnr_bgr(ref, px), 38.0) << what;
          }
        }
}

// A sequential file with one scan per component (libjpeg's scan script), 4:2:0: the luma scan
// covers only the blocks of the picture, not whole macroblocks.
std::vector<std::uint8_t> libjpeg_scan_per_component(const Picture& p, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  static const jpeg_scan_info scans[3] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  c.scan_info = scans;
  c.num_scans = 3;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&p.bgrx[std::size_t(c.next_scanline) * p.width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

TEST(JpegTurbo, WeDecodeOneScanPerComponent) {
  for (auto [w, h] : {Sizes{7, 9}, Sizes{37, 21}, Sizes{1600, 1000}}) {
    const Picture p = test::photo_picture(w, h, 5);
    const auto file = libjpeg_scan_per_component(p, 85);
    int scans = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i) scans += file[i] == 0xFF && file[i + 1] == 0xDA;
    ASSERT_EQ(scans, 3);
    int tw = 0, th = 0;
    const auto ref_px = turbo_decode(file, tw, th);
    std::vector<std::uint8_t> px;
    auto hd = decode_bgrx(file, test_limits, px);
    ASSERT_TRUE(hd) << w << "x" << h << ": " << decode_error_text(hd.error().code);
    ASSERT_EQ(px.size(), ref_px.size());
    const Picture ref{w, h, ref_px};
    EXPECT_GE(test::psnr_bgr(ref, px), 38.0) << w << "x" << h;
    EXPECT_GE(test::psnr_bgr(p, px), test::psnr_bgr(p, ref_px) - 0.3) << w << "x" << h;
  }
}

TEST(JpegTurbo, RefusesRestartMarkersOutOfOrder) {
  const Picture p = test::photo_picture(64, 48);
  std::vector<std::uint8_t> file;
  {
    TurboEnv env("TJ_RESTART", "2B");
    file = turbo_encode(p, TJSAMP_420, 80);
  }
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(decode_bgrx(file, Limits{}, px));
  std::size_t rst = 0;
  for (std::size_t i = 0; i + 1 < file.size() && !rst; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xD0) rst = i + 1;
  ASSERT_NE(rst, 0u);
  file[rst] = 0xD3;
  auto r = decode_bgrx(file, Limits{}, px);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, int(DecodeError::bad_restart));
}

TEST(JpegTurbo, RefusesProgressiveAndArithmeticReportsGreyscale) {
  const Picture p = test::photo_picture(64, 48);
  {
    TurboEnv env("TJ_PROGRESSIVE", "1");
    const auto file = turbo_encode(p, TJSAMP_420, 80);
    auto hd = read_header(file);
    ASSERT_FALSE(hd);
    EXPECT_EQ(hd.error().code, int(DecodeError::progressive));
    std::vector<std::uint8_t> px;
    EXPECT_EQ(decode_bgrx(file, Limits{}, px).error().code, int(DecodeError::progressive));
  }
  {
    TurboEnv env("TJ_ARITHMETIC", "1");
    const auto file = turbo_encode(p, TJSAMP_420, 80);
    auto hd = read_header(file);
    ASSERT_FALSE(hd);
    EXPECT_EQ(hd.error().code, int(DecodeError::arithmetic));
  }
  {
    const auto file = turbo_encode(p, TJSAMP_GRAY, 80);
    auto hd = read_header(file);
    ASSERT_TRUE(hd);
    EXPECT_EQ(hd->components, 1);
    std::vector<std::uint8_t> px;
    ASSERT_TRUE(decode_bgrx(file, Limits{}, px));
    int tw = 0, th = 0;
    const auto ref_px = turbo_decode(file, tw, th);
    Picture ref{64, 48, ref_px};
    EXPECT_GE(test::psnr_bgr(ref, px), 45.0);
  }
}

}  // namespace
}  // namespace kv::jpeg
