/*
 * Renders the two H.264 texts as one line or as JSON; validity means only that neither is empty.
 */
#include "protocol/H264ParametersSet.h"

#include "json/CJSonObject.h"

std::string H264ParametersSet::toString() const { return "SPS:" + m_sps + ", PPS:" + m_pps; }

bool H264ParametersSet::isValid() const { return !m_sps.empty() && !m_pps.empty(); }

std::unique_ptr<CJSonObject> H264ParametersSet::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("PPS", m_pps);
  json->Add("SPS", m_sps);
  return json;
}
