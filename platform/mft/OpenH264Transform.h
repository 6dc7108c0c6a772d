#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "DecoderTransform.h"

class ISVCDecoder;
struct TagBufferInfo;

namespace platform::mft {

class OpenH264Library;

// The H.264 decoder transform on OpenH264. Decoding happens in processOutput: processInput only
// queues the access unit. That way a decoded picture is copied once, straight from the decoder's
// memory into the caller's buffer (or the caller's own planes, when it lends them): OpenH264's picture stays valid only
// until its next decode call, and no decode call is made while a picture waits to be taken (after a stream change, for
// example).
class OpenH264Transform final : public DecoderTransform {
 public:
  static MftStatus create(const std::shared_ptr<OpenH264Library>& library,
                          std::unique_ptr<DecoderTransform>* transform);
  // Sets up a freshly created OpenH264 decoder as every transform runs it (quiet, no concealment, AVC
  // input). False when the library refuses.
  static bool initializeDecoder(ISVCDecoder* decoder);
  ~OpenH264Transform() override;
  OpenH264Transform(const OpenH264Transform&) = delete;
  OpenH264Transform& operator=(const OpenH264Transform&) = delete;

  MftStatus setLowLatencyMode(bool enabled) override;
  MftStatus setInputType(const MediaType& type) override;
  MftStatus getOutputAvailableType(uint32_t index, MediaType* type) override;
  MftStatus setOutputType(const MediaType& type) override;
  MftStatus getOutputStreamInfo(OutputStreamInfo* info) override;
  MftStatus processInput(const MediaSample& sample) override;
  MftStatus processOutput(MediaSample* sample) override;

  // Access units queued and not yet decoded beyond which processInput says MFT_E_NOT_ACCEPTING. The
  // caller takes a picture after every input, so the queue normally holds one.
  static constexpr size_t kMaxQueuedInputs = 16;

 private:
  struct Picture {
    const uint8_t* planes[3] = {};
    int lumaStride = 0;
    int chromaStride = 0;
    FrameSize size;
    int64_t time = 0;
  };
  struct Input {
    std::vector<uint8_t> bytes;
    int64_t time = 0;
  };
  // Layout of our IYUV output for a picture size.
  struct Layout {
    uint32_t lumaStride;
    uint32_t chromaStride;
    size_t bytes;
  };
  static Layout layoutFor(const FrameSize& size);

  OpenH264Transform(std::shared_ptr<OpenH264Library> library, ISVCDecoder* decoder);
  // Runs one decoder call; a picture that comes out becomes m_picture.
  MftStatus decode(const uint8_t* data, size_t size, int64_t time);
  // Completes an access unit the decoder still waits on and marks the end of the stream.
  MftStatus endOfStream();
  // Takes out one picture held back for reordering.
  MftStatus flush();
  bool keepPicture(unsigned char* const* planes, const TagBufferInfo& info);
  // Into the sample's target when it fits the picture, else into its buffer.
  MftStatus deliver(MediaSample* sample);
  static void copyPlanes(const uint8_t* const* source, const size_t* sourceStrides, uint8_t* const* target,
                         const size_t* targetStrides, const FrameSize& size);

  std::shared_ptr<OpenH264Library> m_library;
  ISVCDecoder* m_decoder = nullptr;
  bool m_lowLatency = false;
  bool m_inputTypeSet = false;
  bool m_outputTypeSet = false;
  std::optional<FrameSize> m_announcedSize;
  std::deque<Input> m_inputs;
  std::optional<Picture> m_picture;
  bool m_draining = false;
  bool m_endOfStreamSent = false;
};

}  // namespace platform::mft
