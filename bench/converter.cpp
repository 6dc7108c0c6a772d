// The frame converter against a direct sws_scale of the same job (same source, size, format, scaler and
// thread count), from a 1080p YUV420P decoder frame to what the camera asks for. Prints the ratio of each
// pair at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "RatioReporter.h"
#include "media/FrameConverter.h"
#include "support/AvFrames.h"

namespace {
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;

// A decoder-like picture: gradients in all three planes, so nothing is uniform.
AvFramePtr makeSource() {
  AvFramePtr frame = makeAvFrame(kSourceWidth, kSourceHeight, AV_PIX_FMT_YUV420P);
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? kSourceWidth : kSourceWidth / 2;
    const int height = plane == 0 ? kSourceHeight : kSourceHeight / 2;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(x + 3 * y + 50 * plane);
      }
    }
  }
  return frame;
}

void BM_Converter(benchmark::State& state, int width, int height, AVPixelFormat format) {
  AvFramePtr source = makeSource();
  auto converter =
      FrameConverter::build(kSourceWidth, kSourceHeight, AV_PIX_FMT_YUV420P, std::nullopt, width, height, format);
  AvFramePtr out(av_frame_alloc());
  if (!source || !converter->inited()) {
    state.SkipWithError("converter not built");
    return;
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's own form
    if (converter->convert(*source, *out) < 0) {
      state.SkipWithError("convert failed");
      return;
    }
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_unref(out.get());
  }
}

void BM_DirectSws(benchmark::State& state, int width, int height, AVPixelFormat format) {
  AvFramePtr source = makeSource();
  AvFramePtr out = makeAvFrame(width, height, format);
  // Bicubic and one thread: what the converter's scale filter uses.
  std::unique_ptr<SwsContext, SwsDeleter> scaler(sws_getContext(
      kSourceWidth, kSourceHeight, AV_PIX_FMT_YUV420P, width, height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!source || !out || !scaler) {
    state.SkipWithError("scaler not built");
    return;
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's own form
    sws_scale(scaler.get(), source->data, source->linesize, 0, kSourceHeight, out->data, out->linesize);
    benchmark::DoNotOptimize(out->data[0]);
  }
}

BENCHMARK_CAPTURE(BM_Converter, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DirectSws, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Converter, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DirectSws, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return runBenchmarksWithRatios(argc, argv, {{"BM_Converter", "BM_DirectSws", "converter/sws_scale"}});
}
