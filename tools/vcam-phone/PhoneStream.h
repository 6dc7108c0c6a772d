#pragma once
#include <cstdint>
#include <string>

#include "vcam-link/JsonValue.h"

namespace vcamphone {

// What a running stream tells the session for its stream announcement.
struct StreamInfo {
  int mediaFormat = 1;  // 1 H.264, 2 H.265
  int width = 0;
  int height = 0;
  vclink::JsonValue parametersSet = vclink::JsonValue::object();
};

// The camera's features as the session holds them; the stream shows some of them in the picture.
struct CameraLook {
  int cameraId = 0;
  bool flash = false;
  int zoom = 10;
};

// The phone's sender of the camera stream, as the session drives it. Implemented by SrtpStreamer;
// tests give a fake. Called from the session's thread only.
class PhoneStream {
 public:
  virtual ~PhoneStream() = default;
  // Starts sending to address:port with the SRTP master key+salt (base64); false with *error set.
  virtual bool start(const std::string& address, uint16_t port, const std::string& keyBase64, bool h265,
                     StreamInfo* info, std::string* error) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual bool canEncodeH265() const = 0;
  virtual void setLook(const CameraLook& look) = 0;
};

// The phone's WebRTC sender as the session drives it: an offer with every local candidate in it, then
// the plug-in's answer and candidates. Implemented by WebRtcStreamer; tests give a fake. Called from the
// session's thread only.
class PhoneWebRtcStream {
 public:
  virtual ~PhoneWebRtcStream() = default;
  // Makes a fresh offer (H.264, and H.265 first when h265); false with *error set.
  virtual bool offer(bool h265, std::string* offer, std::string* error) = 0;
  virtual bool takeAnswer(const std::string& answer, std::string* error) = 0;
  virtual void addRemoteCandidate(const std::string& candidate) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual void setLook(const CameraLook& look) = 0;
};

}  // namespace vcamphone
