/*
 * Converts an error report between its JSON body and two integers, with -1 in the command field
 * standing for an absent member both ways.
 */
#include "protocol/ProtocolErrorStatusData.h"

#include "json/CJSonObject.h"

ProtocolErrorStatusData::ProtocolErrorStatusData(int32_t code, int32_t cmd) : m_code(code), m_cmd(cmd) {}

std::unique_ptr<ProtocolErrorStatusData> ProtocolErrorStatusData::fromJson(const CJSonObject& data) {
  auto body = std::make_unique<ProtocolErrorStatusData>();
  data.Get("code", body->m_code);
  if (data.KeyExist("cmd")) {
    // Clears the -1 default first, so that a present but unreadable member does not pass for a
    // missing one.
    body->m_cmd = 0;
    data.Get("cmd", body->m_cmd);
  }
  return body;
}

std::unique_ptr<CJSonObject> ProtocolErrorStatusData::toJson() const {
  auto json = std::make_unique<CJSonObject>();
  json->Add("code", m_code);
  if (m_cmd != -1) {
    json->Add("cmd", m_cmd);
  }
  return json;
}
