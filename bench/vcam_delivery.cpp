// Delivery of a 1080p YUYV picture to the virtual camera (through the plug-in's client, into a PipeWire
// buffer that a consumer streams) against a plain memcpy of the same picture. Starts a private PipeWire
// daemon and an in-process consumer; prints the ratio delivery / memcpy at the end (goal: at most 1.2),
// for packed bytes and for a decoded frame written into the buffer the camera lends.
#include <benchmark/benchmark.h>
#include <spa/param/video/raw.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraDevice.h"
#include "RatioReporter.h"
#include "media/FramePictureWriter.h"
#include "support/PipeWireConsumer.h"
#include "support/PipeWireDaemon.h"
#include "support/PipeWireLinker.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kPictureSize = size_t{kWidth} * kHeight * 2;
constexpr auto kWait = std::chrono::seconds(10);

std::vector<uint8_t> makePicture() {
  std::vector<uint8_t> picture(kPictureSize);
  for (size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<uint8_t>(i * 7 + i / 3840);
  }
  return picture;
}

// The camera with a consumer streaming 1080p YUY2 from it, for the life of the program.
struct StreamingCamera {
  std::unique_ptr<PipeWireDaemon> daemon;
  std::unique_ptr<PipeWireLinker> linker;
  std::unique_ptr<CameraDevice> camera;
  std::unique_ptr<PipeWireConsumer> consumer;
  std::string error;

  bool start() {
    daemon = PipeWireDaemon::start(&error);
    if (!daemon || !(linker = PipeWireLinker::connect(&error))) {
      return false;
    }
    camera = CameraDevice::create();
    if (!camera) {
      error = "no virtual camera";
      return false;
    }
    PipeWireConsumer::Options options;
    options.nodeName = "bench-consumer";
    options.format = SPA_VIDEO_FORMAT_YUY2;
    options.width = kWidth;
    options.height = kHeight;
    options.keepFrames = 0;
    consumer = PipeWireConsumer::connect(options, &error);
    if (!consumer || !linker->link("vcam-virtual-camera", options.nodeName, kWait, &error)) {
      return false;
    }
    // Streaming once the camera sends its first (placeholder) picture.
    if (!consumer->waitForFrames(1, kWait)) {
      error = "the consumer received nothing";
      return false;
    }
    CameraAcceptableData acceptable;
    if (camera->getAcceptableData(&acceptable) < 0 || acceptable.width != kWidth || acceptable.height != kHeight) {
      error = "the camera did not agree on 1080p";
      return false;
    }
    return true;
  }

  static StreamingCamera& instance() {
    static StreamingCamera camera;
    return camera;
  }
};

// `lent`: the decoder's way, a frame written straight into the buffer the camera lends; otherwise the
// packed bytes of property 3.
void cameraDelivery(benchmark::State& state, bool lent) {
  StreamingCamera& stream = StreamingCamera::instance();
  if (!stream.camera) {
    state.SkipWithError(stream.error.c_str());
    return;
  }
  std::vector<uint8_t> picture = makePicture();
  AVFrame frame{};
  frame.format = AV_PIX_FMT_YUYV422;
  frame.width = static_cast<int>(kWidth);
  frame.height = static_cast<int>(kHeight);
  frame.data[0] = picture.data();
  frame.linesize[0] = static_cast<int>(kWidth * 2);
  FramePictureWriter writer(frame);
  uint64_t dropped = 0;
  for ([[maybe_unused]] auto _ : state) {
    const uint64_t expected = stream.consumer->frameCount() + 1;
    const int32_t result = lent ? stream.camera->deliverPicture(writer)
                                : stream.camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size()));
    state.PauseTiming();
    if (result == platform::vcam::kBusy) {
      ++dropped;
    } else if (result != platform::vcam::kOk) {
      state.SkipWithError("delivery failed");
      break;
    } else if (!stream.consumer->waitForFrames(expected, kWait)) {
      // Waiting here (untimed) keeps the writer from outrunning the consumer: every timed write copies.
      state.SkipWithError("the consumer stopped receiving");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureSize));
}

void BM_CameraDelivery(benchmark::State& state) { cameraDelivery(state, false); }
void BM_CameraDeliveryLent(benchmark::State& state) { cameraDelivery(state, true); }

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> picture = makePicture();
  std::vector<uint8_t> destination(kPictureSize);
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(destination.data(), picture.data(), picture.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureSize));
}

BENCHMARK(BM_CameraDelivery)->Name("BM_CameraDelivery/yuyv_1920x1080")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CameraDeliveryLent)
    ->Name("BM_CameraDeliveryLent/yuyv_1920x1080")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/yuyv_1920x1080")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StreamingCamera& stream = StreamingCamera::instance();
  if (!stream.start()) {
    std::fprintf(stderr, "bench_vcam_delivery: %s\n", stream.error.c_str());
    stream.camera.reset();
  }
  const int status = runBenchmarksWithRatios(argc, argv,
                                             {{"BM_CameraDelivery", "BM_Memcpy", "delivery/memcpy"},
                                              {"BM_CameraDeliveryLent", "BM_Memcpy", "lent delivery/memcpy"}});
  // Consumer first, then the client, then the daemon: the camera sees its consumer leave while it can.
  stream.consumer.reset();
  stream.camera.reset();
  stream.linker.reset();
  stream.daemon.reset();
  return status;
}
