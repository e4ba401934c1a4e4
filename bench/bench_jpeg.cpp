// Our JPEG codec beside libjpeg-turbo's TurboJPEG (with its SIMD), one thread each, at the frame
// settings (quality 73, 4:2:0, the standard tables): desktop screenshots the project made of its
// own windows (bench/screens/*.png, see make.sh there), desktops with photo regions (the
// panel_notepad screenshot's windows over a generated photo wallpaper with a picture viewer and
// a taskbar; the test tree's desktop with a photo wallpaper and windows), the test tree's
// screen-like picture and its photo-like pictures (a landscape among them). Before timing a
// picture it checks that every kernel set writes the scalar set's bytes and decodes them to its
// pixels. Each repetition times our encoder, TurboJPEG's encoder, our decoder and
// TurboJPEG's decoder once each, in an order that alternates from one repetition to the next; both
// decoders read the file our encoder made (the viewer's case). Every output buffer is allocated
// before the first repetition, for both codecs. Prints min and median of each and our time as a
// fraction of TurboJPEG's. Pin it to one core:
//   taskset -c 3 bench_jpeg [repetitions] [screens folder]
// KV_JPEG_KERNELS=scalar|sse2|avx2 forces our kernel set.
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "support/jpeg_pictures.h"

#ifndef KV_BENCH_SCREENS_DIR
#define KV_BENCH_SCREENS_DIR "bench/screens"
#endif

namespace {

using kv::test::Picture;
using clock_type = std::chrono::steady_clock;
constexpr int quality = 73;

// Desktops (screenshots, and desktops with photo regions), the synthetic screen-like picture
// (glyph noise, far denser than a real desktop), photo-like pictures.
enum Kind { desktop, screen_like, photo, kinds };
constexpr const char* kind_name[kinds] = {"desktop", "screen", "photo"};

struct Input {
  std::string name;
  Kind kind;
  Picture p;
};

bool load_png(const std::string& path, Picture& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_BGRA;
  p.width = img.width;
  p.height = img.height;
  p.bgrx.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, p.bgrx.data(), 0, nullptr)) return false;
  return true;
}

struct Times {
  std::vector<double> ms;
  void add(clock_type::time_point start) {
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_jpeg: %s\n", what.c_str());
  std::exit(1);
}

// Ours / TurboJPEG: encode min, encode median, decode min, decode median.
struct Result {
  double ratio[4];
};

// Every kernel set this processor runs must write the scalar set's bytes and decode them to its
// pixels, on every picture the bench times.
void check_kernel_sets(const Input& in) {
  namespace jpeg = kv::jpeg;
  const Picture& p = in.p;
  std::vector<std::uint8_t> ref(std::size_t(p.width) * p.height * 4 + 4096), file(ref.size()), ref_px, px;
  auto n = jpeg::encode_bgrx_with(jpeg::scalar_kernels(), p.bgrx.data(), p.width, p.height, p.width * 4,
                                  quality, ref);
  if (!n) die("the scalar encoder failed on " + in.name);
  ref.resize(*n);
  if (!jpeg::decode_bgrx_with(jpeg::scalar_kernels(), ref, jpeg::Limits{}, ref_px))
    die("the scalar decoder failed on " + in.name);
  for (const jpeg::Kernels* k : {&jpeg::sse2_kernels(), jpeg::avx2_kernels()}) {
    if (k == nullptr) continue;
    auto m = jpeg::encode_bgrx_with(*k, p.bgrx.data(), p.width, p.height, p.width * 4, quality, file);
    if (!m || *m != *n || std::memcmp(file.data(), ref.data(), *n) != 0)
      die(std::string(k->name) + " kernels wrote other bytes than the scalar ones on " + in.name);
    if (!jpeg::decode_bgrx_with(*k, ref, jpeg::Limits{}, px) || px != ref_px)
      die(std::string(k->name) + " kernels decoded other pixels than the scalar ones on " + in.name);
  }
}

Result run(const Input& in, int reps, tjhandle enc, tjhandle dec) {
  const Picture& p = in.p;
  const int w = int(p.width), h = int(p.height), pitch = w * 4;
  const std::size_t bound = tjBufSize(w, h, TJSAMP_420);
  std::vector<std::uint8_t> ours(bound), turbo(bound), ours_px(std::size_t(pitch) * h),
      turbo_px(std::size_t(pitch) * h);
  std::size_t ours_n = 0;
  unsigned long turbo_n = 0;
  Times te_ours, te_turbo, td_ours, td_turbo;

  auto encode_ours = [&] {
    auto n = kv::jpeg::encode_bgrx(p.bgrx.data(), p.width, p.height, std::size_t(pitch), quality, ours);
    if (!n) die("our encoder failed on " + in.name);
    ours_n = *n;
  };
  auto encode_turbo = [&] {
    unsigned char* b = turbo.data();
    turbo_n = bound;
    if (tjCompress2(enc, p.bgrx.data(), w, pitch, h, TJPF_BGRX, &b, &turbo_n, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0)
      die("tjCompress2 failed on " + in.name);
  };
  auto decode_ours = [&] {
    if (!kv::jpeg::decode_bgrx(std::span(ours.data(), ours_n), kv::jpeg::Limits{}, ours_px))
      die("our decoder failed on " + in.name);
  };
  auto decode_turbo = [&] {
    if (tjDecompress2(dec, ours.data(), ours_n, turbo_px.data(), w, pitch, h, TJPF_BGRX, 0) != 0)
      die("tjDecompress2 failed on " + in.name);
  };
  // One round untimed: the file for the decoders, caches and lazily built tables warm.
  encode_ours();
  encode_turbo();
  decode_ours();
  decode_turbo();
  for (int r = 0; r < reps; ++r) {
    const bool ours_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {  // one call of each codec
      auto t = clock_type::now();
      if (ours_first == (k == 0)) {
        encode_ours();
        te_ours.add(t);
      } else {
        encode_turbo();
        te_turbo.add(t);
      }
    }
    for (int k = 0; k < 2; ++k) {
      auto t = clock_type::now();
      if (ours_first == (k == 0)) {
        decode_ours();
        td_ours.add(t);
      } else {
        decode_turbo();
        td_turbo.add(t);
      }
    }
  }
  for (const Times* t : {&te_ours, &te_turbo, &td_ours, &td_turbo})
    if (t->ms.size() != std::size_t(reps)) die("not one timing per codec and repetition on " + in.name);
  // Quality beside the timings: file sizes and PSNR against the source (ours through our decoder,
  // TurboJPEG's file through its own).
  std::vector<std::uint8_t> turbo_own(turbo_px.size());
  if (tjDecompress2(dec, turbo.data(), turbo_n, turbo_own.data(), w, pitch, h, TJPF_BGRX, 0) != 0)
    die("tjDecompress2 failed on TurboJPEG's own file of " + in.name);
  std::printf("%-22s %4dx%-4d %-7s bytes %7zu / %7lu  psnr %.2f / %.2f dB\n", in.name.c_str(), w, h,
              kind_name[in.kind], ours_n, turbo_n, kv::test::psnr_bgr(p, ours_px),
              kv::test::psnr_bgr(p, turbo_own));
  std::printf(
      "  encode  ours min %6.3f med %6.3f ms   turbo min %6.3f med %6.3f ms   ratio min %.3f med %.3f\n",
      te_ours.min(), te_ours.median(), te_turbo.min(), te_turbo.median(), te_ours.min() / te_turbo.min(),
      te_ours.median() / te_turbo.median());
  std::printf(
      "  decode  ours min %6.3f med %6.3f ms   turbo min %6.3f med %6.3f ms   ratio min %.3f med %.3f\n",
      td_ours.min(), td_ours.median(), td_turbo.min(), td_turbo.median(), td_ours.min() / td_turbo.min(),
      td_ours.median() / td_turbo.median());
  return {{te_ours.min() / te_turbo.min(), te_ours.median() / te_turbo.median(),
           td_ours.min() / td_turbo.min(), td_ours.median() / td_turbo.median()}};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string dir = argc > 2 ? argv[2] : KV_BENCH_SCREENS_DIR;
  std::vector<Input> inputs;
  Picture shot_with_wallpaper;
  std::vector<std::filesystem::path> shots;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") shots.push_back(e.path());
  std::sort(shots.begin(), shots.end());
  if (shots.empty()) die("no screenshots (*.png) in " + dir);
  for (const auto& s : shots) {
    Input in{s.stem().string(), desktop, {}};
    if (!load_png(s.string(), in.p)) die("cannot read " + s.string());
    inputs.push_back(std::move(in));
  }
  // The real windows of a screenshot over a photo wallpaper, with a picture viewer and a taskbar.
  for (const Input& in : inputs)
    if (in.name == "panel_notepad" && in.p.width == 1600 && in.p.height == 1000) shot_with_wallpaper = in.p;
  if (shot_with_wallpaper.width != 0) {
    Picture& p = shot_with_wallpaper;
    const Picture wall = kv::test::landscape_picture(p.width, p.height, 23);
    std::uint8_t desk[4];  // the desktop's colour: its bottom-right pixel
    std::memcpy(desk, &p.bgrx[p.bgrx.size() - 4], 4);
    for (std::size_t i = 0; i < p.bgrx.size(); i += 4)
      if (std::memcmp(&p.bgrx[i], desk, 3) == 0) std::memcpy(&p.bgrx[i], &wall.bgrx[i], 4);
    kv::test::fill_rect(p, 820, 110, 1560, 140, 40, 76, 140);
    kv::test::fill_rect(p, 820, 140, 1560, 630, 232, 232, 232);
    kv::test::draw_landscape(p, 830, 170, 720, 450, 17);
    kv::test::fill_rect(p, 0, 960, 1600, 1000, 30, 34, 38);
    for (std::uint32_t i = 0; i < 4; ++i)
      kv::test::fill_rect(p, 60 + i * 190, 966, 240 + i * 190, 994, 58, 64, 72);
    inputs.push_back({"screenshot_on_photo", desktop, std::move(p)});
  }
  inputs.push_back({"photo_desktop", desktop, kv::test::photo_desktop_picture(1600, 1000)});
  inputs.push_back({"synthetic_screen", screen_like, kv::test::screen_picture(1600, 1000)});
  inputs.push_back({"synthetic_photo", photo, kv::test::photo_picture(1600, 1000)});
  inputs.push_back({"synthetic_photo_2", photo, kv::test::photo_picture(1600, 1000, 2)});
  inputs.push_back({"landscape_photo", photo, kv::test::landscape_picture(1600, 1000, 5)});

  std::printf("bench_jpeg: q%d 4:2:0, %d repetitions, our kernels %s, one thread\n", quality, reps,
              kv::jpeg::best_kernels().name);
  tjhandle enc = tjInitCompress(), dec = tjInitDecompress();
  if (!enc || !dec) die("TurboJPEG init failed");
  // Geometric means of the ratios per kind of picture.
  double sum[kinds][4] = {};
  int count[kinds] = {};
  for (const Input& in : inputs) {
    check_kernel_sets(in);
    const Result r = run(in, reps, enc, dec);
    const int k = in.kind;
    for (int i = 0; i < 4; ++i) sum[k][i] += std::log(r.ratio[i]);
    ++count[k];
  }
  for (int k = 0; k < kinds; ++k) {
    if (!count[k]) continue;
    auto g = [&](int i) { return std::exp(sum[k][i] / count[k]); };
    std::printf(
        "%-7s (%d pictures, geometric mean of ours / turbo): encode min %.3f med %.3f   decode min %.3f med "
        "%.3f\n",
        kind_name[k], count[k], g(0), g(1), g(2), g(3));
  }
  tjDestroy(enc);
  tjDestroy(dec);
  return 0;
}
