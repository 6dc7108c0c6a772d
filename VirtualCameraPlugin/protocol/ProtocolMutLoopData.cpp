/*
 * Builds the request body from two integers, leaving out each one that holds its own absent value.
 */
#include "protocol/ProtocolMutLoopData.h"

#include "json/CJSonObject.h"

std::unique_ptr<CJSonObject> ProtocolMutLoopData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  if (m_loopToggle != 0) {
    json->Add("loop_toggle", m_loopToggle);
  }
  if (m_captureEnable != -1) {
    json->Add("capture_enable", m_captureEnable);
  }
  return json;
}
