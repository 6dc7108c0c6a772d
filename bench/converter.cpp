// The frame converter against a direct sws_scale of the same job (same source, size, format, scaler and
// thread count), from a 1080p YUV420P decoder frame to what the camera asks for; and the two ways into a
// camera buffer: converted straight in (convertInto) against converted by the graph, then copied in.
// Prints the ratio of each pair at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "RatioReporter.h"
#include "media/FrameConverter.h"
#include "media/FramePictureWriter.h"
#include "platform/vcam/VcamTypes.h"
#include "support/AvFrames.h"

namespace {
// Lets a unique_ptr own the scaler context, so BM_DirectSws frees it on its early return as well
// as at its normal end.
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Both dimensions are even, so the 4:2:0 chroma planes are exactly 960x540 and makeSource can
// halve them without rounding.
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
        // The row start comes from linesize, not width, because a frame's rows may be padded. The
        // sum wraps at 256: plane 1, x 100, y 50 gives 100 + 150 + 50 = 300, stored as 44.
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(x + 3 * y + 50 * plane);
      }
    }
  }
  return frame;
}

// Source and converter are built before the loop, so the time covers converting and releasing the
// result, not setting up.
void BM_Converter(benchmark::State& state, int width, int height, AVPixelFormat format) {
  AvFramePtr source = makeSource();
  auto converter =
      FrameConverter::build(kSourceWidth, kSourceHeight, AV_PIX_FMT_YUV420P, std::nullopt, width, height, format);
  // An empty frame without picture buffers; each convert call fills it.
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
    // Drops this picture's buffers so the next convert again starts from an empty frame. It runs
    // inside the timed loop, so the release counts towards the converter's time.
    av_frame_unref(out.get());
  }
}

// The baseline for BM_Converter. It writes every iteration into one frame allocated up front. The
// context maps the whole source onto the whole target, so the two do the same job only for targets
// of the source's 16:9 shape, as both registered sizes are.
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

// A camera buffer of the target: its planes one after the other at tight rows, as the camera lends it.
struct CameraBuffer {
  // Owns the memory that the plane pointers in lent refer to, so it must not be resized once the
  // constructor has set them.
  std::vector<uint8_t> bytes;
  platform::vcam::LentPicture lent;

  CameraBuffer(int width, int height, AVPixelFormat format, uint32_t fourcc) {
    int rowBytes[4] = {};
    // Gives the bytes per row without padding, for example 3840 for YUYV422 at width 1920, or 640,
    // 320 and 320 for YUV420P at width 640.
    av_image_fill_linesizes(rowBytes, format, width);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    lent.width = static_cast<uint32_t>(width);
    lent.height = static_cast<uint32_t>(height);
    lent.fourcc = fourcc;
    lent.planeCount = av_pix_fmt_count_planes(format);
    size_t offsets[3] = {};
    size_t size = 0;
    // Offsets are gathered first because the pointers can be set only once the total is known and
    // the vector allocated. YUV420P at 640x480 gives offsets 0, 307200 and 384000 and a size of
    // 460800. The offsets array has room for three planes, so a four-plane format does not fit.
    for (int plane = 0; plane < lent.planeCount; ++plane) {
      offsets[plane] = size;
      lent.strides[plane] = static_cast<size_t>(rowBytes[plane]);
      // Rounds up, so an odd height keeps its last chroma row: 5 rows halved give 3.
      const int rows = plane == 0 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
      size += lent.strides[plane] * static_cast<size_t>(rows);
    }
    // Writing the zeros also touches the whole buffer before timing starts, so first-use page
    // faults do not fall into the first iteration.
    bytes.assign(size, 0);
    for (int plane = 0; plane < lent.planeCount; ++plane) {
      lent.planes[plane] = bytes.data() + offsets[plane];
    }
  }
};

// `direct`: convertInto the camera's buffer; otherwise the graph's frame copied in as the camera's
// FramePictureWriter does.
void cameraWay(benchmark::State& state, int width, int height, AVPixelFormat format, bool direct) {
  AvFramePtr source = makeSource();
  auto converter =
      FrameConverter::build(kSourceWidth, kSourceHeight, AV_PIX_FMT_YUV420P, std::nullopt, width, height, format);
  AvFramePtr out(av_frame_alloc());
  // Any format not named here is labelled YUY2, so a new case in another format needs its own
  // branch.
  const uint32_t fourcc = format == AV_PIX_FMT_NV12      ? platform::vcam::kFourccNv12
                          : format == AV_PIX_FMT_YUV420P ? platform::vcam::kFourccI420
                          : format == AV_PIX_FMT_BGR24   ? platform::vcam::kFourccBgr24
                                                         : platform::vcam::kFourccYuy2;
  CameraBuffer buffer(width, height, format, fourcc);
  // A direct run that the converter cannot do is reported as an error instead of being measured
  // some other way.
  if (!source || !converter->inited() || (direct && !converter->convertsDirectly(*source))) {
    state.SkipWithError("not this way");
    return;
  }
  // These arrays point at the same memory and strides that the copying way writes through
  // buffer.lent, so both ways end in the same buffer.
  uint8_t* planes[4] = {buffer.lent.planes[0], buffer.lent.planes[1], buffer.lent.planes[2], nullptr};
  const int strides[4] = {static_cast<int>(buffer.lent.strides[0]), static_cast<int>(buffer.lent.strides[1]),
                          static_cast<int>(buffer.lent.strides[2]), 0};
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's own form
    // Stays false if either the conversion or the copy fails, so one check below covers both ways.
    bool written = false;
    if (direct) {
      written = converter->convertInto(*source, planes, strides) == 0;
    } else if (converter->convert(*source, *out) == 0) {
      // The writer reads from out, so the frame may be released only after write returns.
      written = FramePictureWriter(*out).write(buffer.lent);
      av_frame_unref(out.get());
    }
    if (!written) {
      state.SkipWithError("not written");
      return;
    }
    benchmark::DoNotOptimize(buffer.bytes.data());
  }
}

void BM_ConvertInto(benchmark::State& state, int width, int height, AVPixelFormat format) {
  cameraWay(state, width, height, format, true);
}
void BM_ConvertThenCopy(benchmark::State& state, int width, int height, AVPixelFormat format) {
  cameraWay(state, width, height, format, false);
}

// Each case is registered for both functions with the same suffix and arguments, so their results
// can be compared. At 1920x1080 only the pixel format changes, not the size.
BENCHMARK_CAPTURE(BM_ConvertInto, yuyv422_1920x1080, 1920, 1080, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, yuyv422_1920x1080, 1920, 1080, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertInto, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertInto, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
// The source fitted to a width of 640 is 360 rows high, which leaves 120 of the 480 rows without
// picture.
BENCHMARK_CAPTURE(BM_ConvertInto, yuyv422_640x480_letterboxed, 640, 480, AV_PIX_FMT_YUYV422)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, yuyv422_640x480_letterboxed, 640, 480, AV_PIX_FMT_YUYV422)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_ConvertInto, nv12_640x480_letterboxed, 640, 480, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, nv12_640x480_letterboxed, 640, 480, AV_PIX_FMT_NV12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertInto, bgr24_640x480_letterboxed, 640, 480, AV_PIX_FMT_BGR24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, bgr24_640x480_letterboxed, 640, 480, AV_PIX_FMT_BGR24)
    ->Unit(benchmark::kMillisecond);
// The target has the source's own pixel format, so this case changes the size without a format
// change.
BENCHMARK_CAPTURE(BM_ConvertInto, i420_640x480_letterboxed, 640, 480, AV_PIX_FMT_YUV420P)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertThenCopy, i420_640x480_letterboxed, 640, 480, AV_PIX_FMT_YUV420P)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Converter, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DirectSws, yuyv422_1280x720, 1280, 720, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Converter, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DirectSws, nv12_1920x1080, 1920, 1080, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each row names the measured function, then its baseline, then the label. The names must match
  // the functions registered above.
  return runBenchmarksWithRatios(argc, argv,
                                 {{"BM_Converter", "BM_DirectSws", "converter/sws_scale"},
                                  {"BM_ConvertInto", "BM_ConvertThenCopy", "straight in/converted then copied"}});
}
