#pragma once
#include <string>
#include <vector>

#include "PhoneStream.h"
#include "vcam-link/JsonValue.h"

// Stands in for the SRTP sender: records what the session asks of it.
class FakeStream final : public vcamphone::PhoneStream {
 public:
  struct Start {
    uint16_t port;
    std::string key;
    bool h265;
  };
  bool start(const std::string& /*address*/, uint16_t port, const std::string& keyBase64, bool h265,
             vcamphone::StreamInfo* info, std::string* /*error*/) override {
    starts.push_back(Start{port, keyBase64, h265});
    info->mediaFormat = h265 ? 2 : 1;
    info->width = 640;
    info->height = 360;
    info->parametersSet = vclink::JsonValue::object().set("SPS", "Z0IAHg==").set("PPS", "aM4=");
    m_running = true;
    return true;
  }
  void stop() override { m_running = false; }
  bool running() const override { return m_running; }
  bool canEncodeH265() const override { return h265Encoder; }
  void setLook(const vcamphone::CameraLook& /*look*/) override {}

  std::vector<Start> starts;
  bool h265Encoder = true;

 private:
  bool m_running = false;
};
