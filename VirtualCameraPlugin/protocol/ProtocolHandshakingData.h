#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

class CJSonObject;

// The handshake body, both directions. Plain data: the sessions fill and read the fields directly.
class ProtocolHandshakingData : public ProtocolData {
 public:
  ProtocolHandshakingData() = default;
  ProtocolHandshakingData(int32_t minL, int32_t maxL, int32_t heartbeat, int32_t isReply, int32_t port,
                          int32_t supportedMediaFormat, int32_t supportedWebRTC);

  // Reads "minL", "maxL", "heartbeat", "isReply" and "lite"; port, format mask and WebRTC keep -1, 0, 0.
  static std::unique_ptr<ProtocolHandshakingData> fromJson(const CJSonObject& data);

  // "minL", "maxL", "heartbeat", then "port" when > 0, "isReply" when != -1, "supportedMediaFormat" when != 0,
  // then "supportedWebRTC". "lite" is never sent.
  std::unique_ptr<CJSonObject> toJson() const override;

  int32_t m_minL = 0;
  int32_t m_maxL = 0;
  int32_t m_heartbeat = 0;
  int32_t m_lite = 0;
  int32_t m_isReply = -1;
  int32_t m_port = -1;
  int32_t m_supportedMediaFormat = 0;
  int32_t m_supportedWebRTC = 0;
};
