#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vcam-link/JsonValue.h"

namespace vcamphone {

// The codec's parameter sets as a stream announcement carries them ("parametersSet"): base64 NAL units
// taken from an Annex B access unit, and for H.265 the profile, tier and level of its SPS.
class ParameterSets {
 public:
  // The NAL units of an Annex B byte stream, without their start codes.
  static std::vector<std::string_view> splitAnnexB(std::string_view stream);
  // {"SPS":..,"PPS":..} for H.264; {"VPS":..,"SPS":..,"PPS":..,"profile":..,"level":..,"tier":..} for
  // H.265 (members missing when the access unit lacks them).
  static vclink::JsonValue fromAccessUnit(std::string_view accessUnit, bool h265);
};

}  // namespace vcamphone
