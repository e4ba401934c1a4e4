// Times our JPEG codec on the benchmark's 1,600 x 1,000 screen-like and photo-like frames, with
// the fast and the scalar kernels: the figures of the Windows build (run it under Wine), where
// Google Benchmark and libjpeg-turbo are not available. A measurement, not a test. Times are the
// minimum and the median of `frames` runs, also with new output buffers for every picture (as
// the capture and the viewer allocate them); "fast" leaves out the scalar set (for profiles).
//   kv_jpeg_timing [frames] [fast]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "support/jpeg_pictures.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Times {
  double min, median;
};

template <class F>
Times time_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = clock_type::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv::jpeg;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int nsets = argc > 2 && std::strcmp(argv[2], "fast") == 0 ? 1 : 2;
  const kv::test::Picture frames[2] = {kv::test::screen_picture(1600, 1000),
                                       kv::test::photo_picture(1600, 1000)};
  const char* names[2] = {"screen", "photo"};
  struct Set {
    const char* name;
    const Kernels* k;
  } sets[2] = {{best_kernels().name, &best_kernels()}, {"scalar", &scalar_kernels()}};
  for (int f = 0; f < 2; ++f) {
    const auto& p = frames[f];
    std::vector<std::uint8_t> file(900000), px;
    auto n = encode_bgrx(p.bgrx.data(), p.width, p.height, p.width * 4, 73, file);
    if (!n || !decode_bgrx(std::span(file.data(), *n), Limits{}, px)) return 1;
    file.resize(*n);
    for (int si = 0; si < nsets; ++si) {
      const Set& s = sets[si];
      std::vector<std::uint8_t> out(900000), dec;
      const Times enc = time_ms(runs, [&] {
        if (!encode_bgrx_with(*s.k, p.bgrx.data(), p.width, p.height, p.width * 4, 73, out)) std::exit(1);
      });
      const Times de = time_ms(runs, [&] {
        if (!decode_bgrx_with(*s.k, file, Limits{}, dec)) std::exit(1);
      });
      // The same with new output buffers for every picture (the Windows heap maps blocks this large
      // afresh each time, so there the pages' faults and zeroing are paid again and again).
      const Times new_enc = time_ms(runs, [&] {
        std::vector<std::uint8_t> o(out.size());
        if (!encode_bgrx_with(*s.k, p.bgrx.data(), p.width, p.height, p.width * 4, 73, o)) std::exit(1);
      });
      const Times new_dec = time_ms(runs, [&] {
        std::vector<std::uint8_t> d;
        if (!decode_bgrx_with(*s.k, file, Limits{}, d)) std::exit(1);
      });
      std::printf(
          "%-6s %-6s encode q73 %6.2f / %6.2f ms  decode %6.2f / %6.2f ms (min / median)  bytes %zu  psnr "
          "%.2f\n",
          names[f], s.name, enc.min, enc.median, de.min, de.median, file.size(), kv::test::psnr_bgr(p, px));
      std::printf("%-6s %-6s new buffers %6.2f / %6.2f ms         %6.2f / %6.2f ms\n", names[f], s.name,
                  new_enc.min, new_enc.median, new_dec.min, new_dec.median);
    }
  }
  return 0;
}
