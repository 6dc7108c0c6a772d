/*
 * Renders the H.265 texts and numbers as one line or as a new JSON document.
 */
#include "protocol/H265ParametersSet.h"

#include "json/CJSonObject.h"

std::string H265ParametersSet::toString() const {
  return "VPS:" + m_vps + ", SPS:" + m_sps + ", PPS:" + m_pps + ", profile" + std::to_string(m_profile) +
         "level:" + std::to_string(m_level) + ", tier:" + std::to_string(m_tier);
}

// The three numbers play no part here: they start at defaults, so they cannot show whether
// anything was received.
bool H265ParametersSet::isValid() const { return !m_vps.empty() && !m_sps.empty() && !m_pps.empty(); }

std::unique_ptr<CJSonObject> H265ParametersSet::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("VPS", m_vps);
  json->Add("PPS", m_pps);
  json->Add("SPS", m_sps);
  json->Add("profile", m_profile);
  json->Add("level", m_level);
  json->Add("tier", m_tier);
  return json;
}
