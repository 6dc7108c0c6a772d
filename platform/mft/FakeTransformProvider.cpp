/*
 * Plays a decoder from a script: provider, module and transform all hold the same
 * FakeTransformScript, take their answers from it and record the calls in it. Control goes from
 * load to createH264Decoder to the transform, and each step can be made to fail by a script field.
 * Pictures come from a queue that processOutput empties from the front, whatever input was given.
 * The script has no lock, so calls and the test's own reads must not overlap.
 */
#include "FakeTransformProvider.h"

#include <cstring>
#include <utility>

#include "PictureTarget.h"

namespace platform::mft {

namespace {

class FakeDecoderTransform final : public DecoderTransform {
 public:
  explicit FakeDecoderTransform(std::shared_ptr<FakeTransformScript> script) : m_script(std::move(script)) {
    // Paired with the destructor, so a test can see whether the code under test released its
    // transforms.
    ++m_script->liveTransforms;
  }
  ~FakeDecoderTransform() override { --m_script->liveTransforms; }

  MftStatus setLowLatencyMode(bool enabled) override {
    // A setting is recorded only when the call succeeds; after a scripted failure the script keeps
    // the earlier value. The two type setters work the same way.
    if (m_script->lowLatencyResult == MFT_OK) {
      m_script->lowLatency = enabled;
    }
    return m_script->lowLatencyResult;
  }
  MftStatus setInputType(const MediaType& type) override {
    if (m_script->inputTypeResult == MFT_OK) {
      m_script->inputType = type;
    }
    return m_script->inputTypeResult;
  }
  MftStatus getOutputAvailableType(uint32_t index, MediaType* type) override {
    if (index >= m_script->offeredTypes.size()) {
      return MFT_E_NO_MORE_TYPES;
    }
    *type = m_script->offeredTypes[index];
    return MFT_OK;
  }
  MftStatus setOutputType(const MediaType& type) override {
    if (m_script->outputTypeResult == MFT_OK) {
      m_script->outputType = type;
    }
    return m_script->outputTypeResult;
  }
  MftStatus getOutputStreamInfo(OutputStreamInfo* info) override {
    // The size is written even when the scripted result is a failure.
    info->sampleSize = m_script->sampleSize;
    return m_script->streamInfoResult;
  }
  MftStatus processInput(const MediaSample& sample) override {
    if (m_script->processInputResult != MFT_OK) {
      return m_script->processInputResult;
    }
    const MediaBuffer* buffer = sample.buffer.get();
    // A sample without a buffer is recorded as an empty entry, so an end-of-stream call still
    // shows up in inputs, with its time beside it.
    m_script->inputs.emplace_back(buffer ? buffer->data() : nullptr,
                                  buffer ? buffer->data() + buffer->currentLength() : nullptr);
    m_script->inputTimes.push_back(sample.time);
    return MFT_OK;
  }
  MftStatus processOutput(MediaSample* sample) override {
    if (m_script->outputs.empty()) {
      return MFT_E_NEED_MORE_INPUT;
    }
    // The answer is taken off the queue before it is tried, so it is used up even if the call ends
    // in MFT_E_BUFFER_TOO_SMALL.
    FakeTransformScript::Output output = std::move(m_script->outputs.front());
    m_script->outputs.pop_front();
    if (output.status == MFT_E_STREAM_CHANGE) {
      // Every offered type gets both values; an answer without a size or stride clears that
      // attribute. The sample is not touched.
      for (MediaType& type : m_script->offeredTypes) {
        type.frameSize = output.frameSize;
        type.defaultStride = output.defaultStride;
      }
    } else if (output.status == MFT_OK) {
      // Cleared first because a reused sample may still carry the flag from an earlier picture.
      sample->inTarget = false;
      // When no target is lent, or it refuses this size, the same bytes go into the buffer below.
      if (output.targetLumaStride > 0 && output.frameSize && writeIntoTarget(output, sample)) {
        return MFT_OK;
      }
      MediaBuffer* buffer = sample->buffer.get();
      if (buffer == nullptr || buffer->maxLength() < output.bytes.size()) {
        return MFT_E_BUFFER_TOO_SMALL;
      }
      // An empty vector may have a null data pointer, which memcpy must not be given.
      if (!output.bytes.empty()) {
        std::memcpy(buffer->data(), output.bytes.data(), output.bytes.size());
      }
      buffer->setCurrentLength(output.bytes.size());
      sample->time = output.time;
    }
    return output.status;
  }

 private:
  // Copies row by row because source and target strides may differ. Chroma sizes round up: 5x3 at
  // luma stride 8 has 2 chroma rows of 3 bytes at stride 4, so U starts at byte 24, V at 32, and
  // the picture takes 40 bytes. The scripted bytes must hold all of that, as their length is not
  // checked. Returns false, with nothing copied, when there is no target or it lends no planes.
  bool writeIntoTarget(const FakeTransformScript::Output& output, MediaSample* sample) {
    const FrameSize size = *output.frameSize;
    uint8_t* planes[3] = {};
    size_t strides[3] = {};
    if (sample->target == nullptr || !sample->target->planesFor(size, planes, strides)) {
      return false;
    }
    const size_t sourceStrides[3] = {output.targetLumaStride, output.targetLumaStride / 2, output.targetLumaStride / 2};
    const uint32_t chromaRows = (size.height + 1) / 2;
    const uint8_t* source = output.bytes.data();
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t rows = plane == 0 ? size.height : chromaRows;
      const uint32_t rowBytes = plane == 0 ? size.width : (size.width + 1) / 2;
      for (uint32_t row = 0; row < rows; ++row) {
        std::memcpy(planes[plane] + row * strides[plane], source + row * sourceStrides[plane], rowBytes);
      }
      source += rows * sourceStrides[plane];
    }
    m_script->lentPlanes.push_back(planes[0]);
    // The buffer is marked empty so that an old length is not taken for this picture.
    if (sample->buffer) {
      sample->buffer->setCurrentLength(0);
    }
    sample->inTarget = true;
    sample->time = output.time;
    return true;
  }

  std::shared_ptr<FakeTransformScript> m_script;
};

class FakeTransformModule final : public TransformModule {
 public:
  explicit FakeTransformModule(std::shared_ptr<FakeTransformScript> script) : m_script(std::move(script)) {}

  MftStatus startup() override {
    ++m_script->startups;
    return m_script->startupResult;
  }
  void shutdown() override { ++m_script->shutdowns; }
  MftStatus createH264Decoder(std::unique_ptr<DecoderTransform>* transform) override {
    if (m_script->createResult != MFT_OK) {
      return m_script->createResult;
    }
    *transform = std::make_unique<FakeDecoderTransform>(m_script);
    return MFT_OK;
  }

 private:
  std::shared_ptr<FakeTransformScript> m_script;
};

}  // namespace

FakeTransformProvider::FakeTransformProvider(std::shared_ptr<FakeTransformScript> script)
    : m_script(std::move(script)) {}

std::unique_ptr<TransformModule> FakeTransformProvider::load(std::string* reason) {
  // Counted before the check, so failed loads are included.
  ++m_script->loads;
  if (m_script->libraryMissing) {
    if (reason != nullptr) {
      *reason = "fake decoder library is missing";
    }
    return nullptr;
  }
  // The module shares ownership of the script and can outlive this provider.
  return std::make_unique<FakeTransformModule>(m_script);
}

}  // namespace platform::mft
