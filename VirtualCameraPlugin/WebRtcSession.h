#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "IpCameraStates.h"
#include "platform/window/WindowTypes.h"

class CameraDevice;

// One WebRTC session as the camera engine drives it: started with the phone's offer, told the virtual
// camera's format while it runs, closed by its destruction. Reports (answer, local candidates, state) go
// through the callbacks given to the factory; any of them may be empty and is then never called.
// Threads: start, close and destruction on the engine's caller thread; the parameter calls also from the
// engine's watcher thread, so implementations guard them. Reports come on the session's own threads,
// except the STOPPED report of the close, which comes on the closing thread.
class WebRtcSession {
 public:
  using AnswerCallback = std::function<void(const char* answer)>;
  using CandidateCallback = std::function<void(const char* candidate)>;
  using StateCallback = std::function<void(IpCameraVideoDecoderState, IpCameraVideoDecoderEndReason)>;
  using Factory = std::function<std::unique_ptr<WebRtcSession>(platform::WindowHandle renderWindow, AnswerCallback,
                                                               CandidateCallback, StateCallback)>;

  virtual ~WebRtcSession() = default;

  // Opens the connection and hands over the offer; the connection's id (> 0) on success, 0 on failure.
  // A failed start reports nothing.
  virtual int64_t initNimbra(const char* offer, CameraDevice* device, int32_t localUdpPort) = 0;
  // The virtual camera's size and FFmpeg pixel format, and the delivery target (none: preview only).
  virtual bool UpdateCameraDeviceParameter(uint32_t width, uint32_t height, int32_t format, CameraDevice* device) = 0;
  // Delivery stops; the preview goes on.
  virtual void clearCameraDevice() = 0;
};
