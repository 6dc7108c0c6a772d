#pragma once
#include <cstdint>

#include "protocol/ProtocolRequestChangeStateData.h"

// Asks the phone for a new angle value (one that its camera status offers).
class ProtocolRequestChangeAngleData : public ProtocolRequestChangeStateData {
 public:
  explicit ProtocolRequestChangeAngleData(int32_t state) : ProtocolRequestChangeStateData(state) {}
};
