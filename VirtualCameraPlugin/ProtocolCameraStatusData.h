#pragma once
#include <cstdint>
#include <vector>

#include "protocol/ProtocolData.h"

class CJSonObject;

// The phone's camera features (receive-only). An ability of 1 means the feature can be used now.
// Plain copyable data: the session keeps a copy and hands it to the window.
class ProtocolCameraStatusData : public ProtocolData {
 public:
  ProtocolCameraStatusData() = default;
  // Reads every present feature; absent ones keep the defaults below. A present "angle" without "states"
  // (older phones) gets the states 0, 1, 2 and a log line.
  explicit ProtocolCameraStatusData(const CJSonObject& data);

  int32_t angleStateCount() const { return static_cast<int32_t>(m_angleStates.size()); }

  int32_t m_cameraId = -1;
  int32_t m_flashAbility = 0;
  bool m_flashState = false;
  int32_t m_muteAbility = 0;
  bool m_muteState = false;
  int32_t m_angleAbility = 0;
  int32_t m_angleState = 0;
  std::vector<int32_t> m_angleStates;  // the angle values that can be chosen, in order
  int32_t m_zoomAbility = 0;
  int32_t m_zoomState = 0;
  int32_t m_zoomMax = 0;
  int32_t m_trackingAbility = 0;
  bool m_trackingState = false;
  int32_t m_trackingSensitivity = 0;
  int32_t m_trackingSize = 0;
  int32_t m_blurAbility = 0;
  bool m_blurState = false;
  int32_t m_blurStrength = 0;
  int32_t m_blurMax = 1;
  int32_t m_muteLoopAbility = 0;
  bool m_loopEnable = false;
  bool m_captureEnable = false;
};
