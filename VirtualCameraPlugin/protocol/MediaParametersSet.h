#pragma once
#include <cstdint>
#include <memory>

#include "protocol/H264ParametersSet.h"
#include "protocol/H265ParametersSet.h"

class CJSonObject;

// The stream's format bits with the parameter sets of its codec.
class MediaParametersSet {
 public:
  static constexpr uint32_t kFormatH264 = 1u << 0;
  static constexpr uint32_t kFormatH265 = 1u << 1;

  // Bit 0 set: reads "SPS", "PPS" into the H.264 set. Else bit 1 set: reads "VPS", "SPS", "PPS" and the numbers
  // "profile", "level", "tier" (decimals truncated, defaults kept when missing) into the H.265 set. Else nothing.
  static std::unique_ptr<MediaParametersSet> fromJson(const CJSonObject& parametersSet, uint32_t mediaFormat);

  bool isH265() const { return (m_mediaFormat & kFormatH265) != 0; }

  uint32_t m_mediaFormat = 0;
  H264ParametersSet m_h264;
  H265ParametersSet m_h265;
};
