/*
 * Holds a signalling message and prints its number always, its two texts only when set. An empty
 * optional leaves its member out, whereas an empty string still counts as present.
 */
#include "protocol/ProtocolWebRTCData.h"

#include "json/CJSonObject.h"

ProtocolWebRTCData::ProtocolWebRTCData(int64_t sessionId, std::optional<std::string> type,
                                       std::optional<std::string> webRTCData)
    : m_sessionId(sessionId), m_type(std::move(type)), m_webRTCData(std::move(webRTCData)) {}

std::unique_ptr<CJSonObject> ProtocolWebRTCData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("sessionId", m_sessionId);
  if (m_type) {
    json->Add("type", *m_type);
  }
  if (m_webRTCData) {
    json->Add("webRTCData", *m_webRTCData);
  }
  return json;
}
