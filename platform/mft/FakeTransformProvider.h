#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TransformProvider.h"

namespace platform::mft {

// What a scripted decoder does and what was asked of it. Shared by the test and the fake objects, so
// that a test can look at it while the code under test owns the transform. One thread at a time.
struct FakeTransformScript {
  // One scripted answer of processOutput. STREAM_CHANGE replaces the offered output types' frame size
  // and stride with those given; MFT_OK writes the bytes (they must fit the caller's buffer).
  struct Output {
    MftStatus status = MFT_OK;
    std::optional<FrameSize> frameSize;
    std::optional<int32_t> defaultStride;
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    // MFT_OK with a luma stride: the bytes are a picture of frameSize (Y at this stride, U and V at half
    // of it), written into the planes the caller lends, or into the buffer when it lends none.
    uint32_t targetLumaStride = 0;
  };

  // Failures to inject, by call.
  bool libraryMissing = false;
  MftStatus startupResult = MFT_OK;
  MftStatus createResult = MFT_OK;
  MftStatus lowLatencyResult = MFT_OK;
  MftStatus inputTypeResult = MFT_OK;
  MftStatus outputTypeResult = MFT_OK;
  MftStatus streamInfoResult = MFT_OK;
  MftStatus processInputResult = MFT_OK;
  // Output types offered, in order; a stream change fills in size and stride.
  std::vector<MediaType> offeredTypes{MediaType::video(VideoSubtype::IYUV)};
  // What getOutputStreamInfo reports.
  size_t sampleSize = 0;
  // Answers of processOutput in order; when they run out the answer is MFT_E_NEED_MORE_INPUT.
  std::deque<Output> outputs;

  // What happened.
  int loads = 0;
  int startups = 0;
  int shutdowns = 0;
  int liveTransforms = 0;
  std::optional<bool> lowLatency;
  std::optional<MediaType> inputType;
  std::optional<MediaType> outputType;
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<int64_t> inputTimes;
  // The first plane of every picture written into the caller's planes.
  std::vector<const uint8_t*> lentPlanes;
};

// A provider of scripted decoders for the cases a real decoder cannot be made to show.
class FakeTransformProvider final : public TransformProvider {
 public:
  explicit FakeTransformProvider(std::shared_ptr<FakeTransformScript> script);
  std::unique_ptr<TransformModule> load(std::string* reason) override;

 private:
  std::shared_ptr<FakeTransformScript> m_script;
};

}  // namespace platform::mft
