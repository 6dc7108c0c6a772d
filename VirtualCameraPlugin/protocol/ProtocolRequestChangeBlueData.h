#pragma once
#include <cstdint>

#include "protocol/ProtocolRequestChangeStateData.h"

// Asks the phone for a new background blur value (one that its camera status offers).
class ProtocolRequestChangeBlueData : public ProtocolRequestChangeStateData {
 public:
  explicit ProtocolRequestChangeBlueData(int32_t state) : ProtocolRequestChangeStateData(state) {}
};
