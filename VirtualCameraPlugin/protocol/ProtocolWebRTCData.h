#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/ProtocolData.h"

// A WebRTC answer or ICE candidate for the phone. The body keeps its own copies of the texts.
class ProtocolWebRTCData : public ProtocolData {
 public:
  // The session number every message the plug-in sends carries.
  static constexpr int64_t kSessionId = 9417886175LL;
  static constexpr const char* kTypeAnswer = "answer";
  static constexpr const char* kTypeCandidate = "candidate";

  ProtocolWebRTCData(int64_t sessionId, std::optional<std::string> type, std::optional<std::string> webRTCData);

  // "sessionId" (64-bit), then "type" and "webRTCData" when present.
  std::unique_ptr<CJSonObject> toJson() const override;

  int64_t m_sessionId;
  std::optional<std::string> m_type;
  std::optional<std::string> m_webRTCData;
};
