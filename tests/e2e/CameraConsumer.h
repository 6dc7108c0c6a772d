#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameStamp.h"
#include "FrameView.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "vcam-link/JsonValue.h"

class PipeWireDaemon;
class PipeWireLinker;

// An application that opens the virtual camera: the capture tool asking for one format and size, linked
// to the camera's node (no session manager here), taking a number of frames and keeping them raw.
class CameraConsumer {
 public:
  struct Request {
    std::string nodeName;
    CaptureFormat format = CaptureFormat::Yuy2;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
  };
  // One received picture with the stamp read from it, if any.
  struct Picture {
    std::vector<uint8_t> bytes;
    std::optional<FrameStamp::Value> stamp;
  };

  // Starts the tool and links the camera's node to it; none (and `error`) when either fails.
  static std::unique_ptr<CameraConsumer> attach(const PipeWireDaemon& daemon, PipeWireLinker& linker,
                                                const std::string& cameraNode, const Request& request,
                                                std::string* error);
  ~CameraConsumer();
  CameraConsumer(const CameraConsumer&) = delete;
  CameraConsumer& operator=(const CameraConsumer&) = delete;

  // Waits until the tool has taken its frames and ended (the consumer leaves the camera), then reads its
  // summary and pictures. False (and `error`) when it did not end well within the limit.
  bool finish(std::chrono::milliseconds limit, std::string* error);

  const vclink::JsonValue& summary() const { return m_summary; }
  const std::vector<Picture>& pictures() const { return m_pictures; }
  // Luma of pixel (x, y) of a picture.
  uint8_t luma(const Picture& picture, uint32_t x, uint32_t y) const;
  FrameView viewOf(const Picture& picture) const;

 private:
  CameraConsumer(Request request) : m_request(std::move(request)) {}

  Request m_request;
  TempDir m_dir;
  std::unique_ptr<ChildProcess> m_process;
  vclink::JsonValue m_summary;
  std::vector<Picture> m_pictures;
};
