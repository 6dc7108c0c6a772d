#pragma once
#include <cstdint>
#include <optional>

namespace platform::mft {

enum class MajorType : uint8_t { NONE, VIDEO };
enum class VideoSubtype : uint8_t { NONE, H264, IYUV, NV12 };

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// A stream type: what a transform accepts on its input or offers on its output. Attributes that a
// type does not carry are empty, as they are before the transform has seen the stream.
struct MediaType {
  MajorType majorType = MajorType::NONE;
  VideoSubtype subtype = VideoSubtype::NONE;
  std::optional<FrameSize> frameSize;
  // Bytes per row of the first plane in the transform's output buffer.
  std::optional<int32_t> defaultStride;

  static MediaType video(VideoSubtype subtype) { return MediaType{MajorType::VIDEO, subtype, {}, {}}; }
  bool operator==(const MediaType&) const = default;
};

}  // namespace platform::mft
