/*
 * In-memory senders that let a test drive a phone session without media or network. Calls append
 * their arguments to public vectors and answer with fixed data. start or offer sets the running
 * flag and stop clears it, but the records stay until the test clears them.
 */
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
    // Recorded without looking at m_running, so a second start with no stop between shows up as
    // another entry.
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
  // Only canEncodeH265 reports this; start still accepts h265 when it is false.
  bool h265Encoder = true;

 private:
  bool m_running = false;
};

// Stands in for the WebRTC sender: hands out numbered offers and records answers and candidates.
class FakeWebRtcStream final : public vcamphone::PhoneWebRtcStream {
 public:
  bool offer(bool h265, std::string* offer, std::string* /*error*/) override {
    // Pushed before the text is built, so the vector's size numbers the offers from 1.
    offersH265.push_back(h265);
    *offer = "v=0 offer " + std::to_string(offersH265.size());
    m_running = true;
    return true;
  }
  bool takeAnswer(const std::string& answer, std::string* error) override {
    // Recorded even when refused, and a refusal leaves the stream running until stop is called.
    answers.push_back(answer);
    if (refuseAnswer) {
      *error = "refused";
    }
    return !refuseAnswer;
  }
  void addRemoteCandidate(const std::string& candidate) override { candidates.push_back(candidate); }
  void stop() override { m_running = false; }
  bool running() const override { return m_running; }
  void setLook(const vcamphone::CameraLook& /*look*/) override {}

  std::vector<bool> offersH265;
  std::vector<std::string> answers;
  std::vector<std::string> candidates;
  bool refuseAnswer = false;

 private:
  bool m_running = false;
};
