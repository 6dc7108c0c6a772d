/*
 * Converts the handshake between JSON and plain fields. Parsing and printing are not inverses: a
 * parsed body printed again loses "lite", has no port or format mask, and reports WebRTC as 0
 * unless the caller fills those fields in.
 */
#include "protocol/ProtocolHandshakingData.h"

#include "json/CJSonObject.h"

ProtocolHandshakingData::ProtocolHandshakingData(int32_t minL, int32_t maxL, int32_t heartbeat, int32_t isReply,
                                                 int32_t port, int32_t supportedMediaFormat, int32_t supportedWebRTC)
    : m_minL(minL),
      m_maxL(maxL),
      m_heartbeat(heartbeat),
      m_isReply(isReply),
      m_port(port),
      m_supportedMediaFormat(supportedMediaFormat),
      m_supportedWebRTC(supportedWebRTC) {}

std::unique_ptr<ProtocolHandshakingData> ProtocolHandshakingData::fromJson(const CJSonObject& data) {
  auto body = std::make_unique<ProtocolHandshakingData>();
  data.Get("minL", body->m_minL);
  data.Get("maxL", body->m_maxL);
  data.Get("heartbeat", body->m_heartbeat);
  data.Get("isReply", body->m_isReply);
  data.Get("lite", body->m_lite);
  return body;
}

std::unique_ptr<CJSonObject> ProtocolHandshakingData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("minL", m_minL);
  json->Add("maxL", m_maxL);
  json->Add("heartbeat", m_heartbeat);
  if (m_port > 0) {
    json->Add("port", m_port);
  }
  // Only -1 marks an unset reply flag, so 0 is still sent as a real value; the port test above
  // differs and drops 0 as well as negatives.
  if (m_isReply != -1) {
    json->Add("isReply", m_isReply);
  }
  if (m_supportedMediaFormat != 0) {
    json->Add("supportedMediaFormat", m_supportedMediaFormat);
  }
  json->Add("supportedWebRTC", m_supportedWebRTC);
  return json;
}
