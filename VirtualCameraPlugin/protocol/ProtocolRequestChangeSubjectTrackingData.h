#pragma once
#include <cstdint>
#include <memory>

#include "protocol/ProtocolData.h"

// Switches subject tracking on or off with its sensitivity and size.
class ProtocolRequestChangeSubjectTrackingData : public ProtocolData {
 public:
  ProtocolRequestChangeSubjectTrackingData(bool state, int32_t sensitivity, int32_t size)
      : m_state(state), m_sensitivity(sensitivity), m_size(size) {}

  // "state" (1 or 0), "sensitivity", "size".
  std::unique_ptr<CJSonObject> toJson() const override;

  bool m_state;
  int32_t m_sensitivity;
  int32_t m_size;
};
