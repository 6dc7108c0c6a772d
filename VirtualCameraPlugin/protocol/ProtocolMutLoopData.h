#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

// The smart-freeze request: toggle it (loop toggle 1) or start (1) / stop (0) its recording.
class ProtocolMutLoopData : public ProtocolData {
 public:
  ProtocolMutLoopData(int32_t loopToggle, int32_t captureEnable)
      : m_loopToggle(loopToggle), m_captureEnable(captureEnable) {}

  // "loop_toggle" unless 0, then "capture_enable" unless -1.
  std::unique_ptr<CJSonObject> toJson() const override;

  int32_t m_loopToggle = 0;      // 0 means absent
  int32_t m_captureEnable = -1;  // -1 means absent
};
