// Our JPEG codec beside libjpeg-turbo's TurboJPEG (with its SIMD) in one run, on 1,600 x 1,000
// screen-like and photo-like BGRX frames: encoding at quality 73 (4:2:0) and decoding each
// codec's own file. Counters: file bytes and PSNR against the source. The scalar kernels run too,
// as the floor the fast path is measured from.
//   bench_jpeg --benchmark_format=json
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "support/jpeg_pictures.h"

namespace {

using kv::test::Picture;
constexpr std::uint32_t frame_w = 1600, frame_h = 1000;
constexpr int quality = 73;

const Picture& frame(bool screen) {
  static const Picture s = kv::test::screen_picture(frame_w, frame_h);
  static const Picture p = kv::test::photo_picture(frame_w, frame_h);
  return screen ? s : p;
}

std::vector<std::uint8_t> kv_encode(const kv::jpeg::Kernels& k, const Picture& p) {
  std::vector<std::uint8_t> out(900000);
  auto n = kv::jpeg::encode_bgrx_with(k, p.bgrx.data(), p.width, p.height, p.width * 4, quality, out);
  out.resize(n ? *n : 0);
  return out;
}

std::vector<std::uint8_t> turbo_encode(tjhandle h, const Picture& p) {
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> out;
  if (tjCompress2(h, p.bgrx.data(), int(p.width), int(p.width * 4), int(p.height), TJPF_BGRX, &buf, &size,
                  TJSAMP_420, quality, 0) == 0)
    out.assign(buf, buf + size);
  tjFree(buf);
  return out;
}

std::vector<std::uint8_t> turbo_decode(tjhandle d, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> px(std::size_t(frame_w) * frame_h * 4);
  if (tjDecompress2(d, file.data(), file.size(), px.data(), int(frame_w), int(frame_w * 4), int(frame_h),
                    TJPF_BGRX, 0) != 0)
    px.clear();
  return px;
}

void set_counters(benchmark::State& state, const Picture& p, const std::vector<std::uint8_t>& file,
                  const std::vector<std::uint8_t>& px) {
  state.counters["bytes"] = double(file.size());
  state.counters["psnr"] = px.empty() ? 0.0 : kv::test::psnr_bgr(p, px);
}

void encode_kv(benchmark::State& state, const kv::jpeg::Kernels& k) {
  const Picture& p = frame(state.range(0) == 0);
  std::vector<std::uint8_t> out(900000);
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = kv::jpeg::encode_bgrx_with(k, p.bgrx.data(), p.width, p.height, p.width * 4, quality, out);
    if (!r) state.SkipWithError("encode failed");
    n = r ? *r : 0;
    benchmark::DoNotOptimize(out.data());
  }
  out.resize(n);
  std::vector<std::uint8_t> px;
  if (!kv::jpeg::decode_bgrx(out, kv::jpeg::Limits{}, px)) px.clear();
  set_counters(state, p, out, px);
}
void BM_Encode_Kv(benchmark::State& state) { encode_kv(state, kv::jpeg::best_kernels()); }
void BM_Encode_KvScalar(benchmark::State& state) { encode_kv(state, kv::jpeg::scalar_kernels()); }

void BM_Encode_Turbo(benchmark::State& state) {
  const Picture& p = frame(state.range(0) == 0);
  tjhandle h = tjInitCompress();
  // Into a preallocated buffer, as our encoder writes, so neither pays for allocation.
  std::vector<unsigned char> buf(tjBufSize(int(frame_w), int(frame_h), TJSAMP_420));
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* b = buf.data();
    size = buf.size();
    if (tjCompress2(h, p.bgrx.data(), int(p.width), int(p.width * 4), int(p.height), TJPF_BGRX, &b, &size,
                    TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0)
      state.SkipWithError("tjCompress2 failed");
  }
  const std::vector<std::uint8_t> file(buf.begin(), buf.begin() + long(size));
  tjhandle d = tjInitDecompress();
  set_counters(state, p, file, turbo_decode(d, file));
  tjDestroy(d);
  tjDestroy(h);
}

void decode_kv(benchmark::State& state, const kv::jpeg::Kernels& k) {
  const Picture& p = frame(state.range(0) == 0);
  const auto file = kv_encode(kv::jpeg::best_kernels(), p);
  std::vector<std::uint8_t> px;
  for (auto _ : state) {
    if (!kv::jpeg::decode_bgrx_with(k, file, kv::jpeg::Limits{}, px)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(px.data());
  }
  set_counters(state, p, file, px);
}
void BM_Decode_Kv(benchmark::State& state) { decode_kv(state, kv::jpeg::best_kernels()); }
void BM_Decode_KvScalar(benchmark::State& state) { decode_kv(state, kv::jpeg::scalar_kernels()); }

// libjpeg-turbo decoding its own file of the frame.
void BM_Decode_Turbo(benchmark::State& state) {
  const Picture& p = frame(state.range(0) == 0);
  tjhandle h = tjInitCompress();
  const auto file = turbo_encode(h, p);
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> px;
  for (auto _ : state) {
    px = turbo_decode(d, file);
    if (px.empty()) state.SkipWithError("tjDecompress2 failed");
  }
  set_counters(state, p, file, px);
  tjDestroy(d);
  tjDestroy(h);
}

// Argument 0: the screen-like frame; 1: the photo-like one.
BENCHMARK(BM_Encode_Kv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_KvScalar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Turbo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Kv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_KvScalar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Turbo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("kv_kernels", kv::jpeg::best_kernels().name);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
