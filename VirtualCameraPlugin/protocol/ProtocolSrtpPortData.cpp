/*
 * Builds a body whose one member is the stored port, whatever its value.
 */
#include "protocol/ProtocolSrtpPortData.h"

#include "json/CJSonObject.h"

std::unique_ptr<CJSonObject> ProtocolSrtpPortData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("port", m_port);
  return json;
}
