#pragma once
#include <cstdint>

// The states that the media pipeline, the WebRTC session and the window share: the stream's state and end
// reason (with the decoder), and the virtual camera's state.
#include "IpCameraVideoDecoderState.h"

// The virtual camera's state as its component reports it (property 1). Any other value is passed on as
// it is and counts as not streaming.
enum _HARDWARE_STATE : int32_t {
  HW_STATE_IDLE = 0,       // nobody takes video; also the value when the state cannot be read
  HW_STATE_STREAMING = 2,  // an application takes video; the acceptable data is valid
};
