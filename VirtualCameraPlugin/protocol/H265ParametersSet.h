#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/ParametersSet.h"

// H.265 parameter sets with the general profile, level and tier that the SDP fmtp line carries.
class H265ParametersSet : public ParametersSet {
 public:
  static constexpr int32_t kDefaultProfile = 1;  // Main
  static constexpr int32_t kDefaultLevel = 90;   // level 3 (30 times the level number)
  static constexpr int32_t kDefaultTier = 0;     // Main tier

  H265ParametersSet() = default;
  H265ParametersSet(std::string vps, std::string sps, std::string pps, int32_t profile, int32_t level, int32_t tier)
      : m_vps(std::move(vps)),
        m_sps(std::move(sps)),
        m_pps(std::move(pps)),
        m_profile(profile),
        m_level(level),
        m_tier(tier) {}

  // "VPS:<vps>, SPS:<sps>, PPS:<pps>, profile<p>level:<l>, tier:<t>"
  std::string toString() const override;
  bool isValid() const override;
  // "VPS", "PPS", "SPS", "profile", "level", "tier".
  std::unique_ptr<CJSonObject> toJson() const override;

  std::string m_vps;
  std::string m_sps;
  std::string m_pps;
  int32_t m_profile = kDefaultProfile;
  int32_t m_level = kDefaultLevel;
  int32_t m_tier = kDefaultTier;
};
