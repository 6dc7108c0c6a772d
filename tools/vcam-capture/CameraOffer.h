#pragma once
#include <spa/pod/pod.h>

#include <cstdint>
#include <string>
#include <vector>

// What one camera node offers: its EnumFormat params, kept as copies (ill-formed ones left out: they come
// from another program). Tells whether a pixel format and size can be agreed with any of them, and says
// what the offer is in a few words, for the line that tells a user what to ask for instead.
class CameraOffer {
 public:
  void add(const spa_pod* enumFormat);
  void merge(const CameraOffer& other);
  bool empty() const { return m_formats.empty(); }
  // True when an offered entry allows raw video of this format (SPA_VIDEO_FORMAT_*) and size. The frame
  // rate is left to PipeWire: a consumer takes any.
  bool takes(uint32_t spaFormat, uint32_t width, uint32_t height) const;
  // "YUY2/NV12 at 1280x720, 640x360 and BGR at 320x240": formats that share their sizes go together,
  // in the order the camera offers them.
  std::string describe() const;

 private:
  std::vector<std::vector<uint8_t>> m_formats;
};
