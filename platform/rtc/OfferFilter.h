#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::rtc {

// Narrows a remote offer to the video this library can decode, before it becomes the remote
// description: the answerer then cannot pick a codec it has no decoder for (it would otherwise answer,
// say, AV1 and stall). The offer's order of the formats that stay is kept (the answer takes the first),
// except that H.264 without fragmentation goes last. Other media lines pass unchanged.
class OfferFilter {
 public:
  enum class Codec { H264, H265, VP8, VP9 };
  using Decodable = std::function<bool(Codec)>;

  struct Result {
    int32_t error = 0;   // an NB_Error: 0, NB_ERROR_BAD_OFFER or NB_ERROR_NO_DECODABLE_VIDEO
    std::string text;    // the narrowed offer when error is 0
    std::string reason;  // for the trace when error is not 0
  };

  static Result filter(const std::string& offer, const Decodable& decodable);
  // The codec of an RTP encoding name ("H264", "vp8"...), case-insensitive.
  static std::optional<Codec> codecOf(const std::string& encodingName);
};

}  // namespace platform::rtc
