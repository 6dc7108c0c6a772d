#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

// The local UDP port on which the plug-in receives the stream (StartRtsp and ResumeCamera).
class ProtocolSrtpPortData : public ProtocolData {
 public:
  explicit ProtocolSrtpPortData(int32_t port) : m_port(port) {}

  // {"port":P}
  std::unique_ptr<CJSonObject> toJson() const override;

  int32_t m_port;
};
