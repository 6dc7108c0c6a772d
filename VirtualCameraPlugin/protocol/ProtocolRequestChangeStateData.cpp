/*
 * Builds the body once for the derived requests, which add only their type.
 */
#include "protocol/ProtocolRequestChangeStateData.h"

#include "json/CJSonObject.h"

std::unique_ptr<CJSonObject> ProtocolRequestChangeStateData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("state", m_state);
  return json;
}
