/*
 * Builds the tracking request with the switch as a number, not a JSON boolean; sensitivity and
 * size go out even when it is off.
 */
#include "protocol/ProtocolRequestChangeSubjectTrackingData.h"

#include "json/CJSonObject.h"

std::unique_ptr<CJSonObject> ProtocolRequestChangeSubjectTrackingData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("state", static_cast<int32_t>(m_state ? 1 : 0));
  json->Add("sensitivity", m_sensitivity);
  json->Add("size", m_size);
  return json;
}
