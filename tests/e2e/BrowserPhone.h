#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PhoneStream.h"

// A browser's WebRTC stack as the phone's media side: a page on 127.0.0.1, served here, makes the offer
// with its own camera and posts it; the phone session hands it to the plug-in in its stream start and
// passes the plug-in's answer and candidates back, which the page fetches. One page, one connection.
// Threads: the server runs on its own thread; the stream operations come from the phone's thread.
class BrowserPhone final : public vcamphone::PhoneWebRtcStream {
 public:
  BrowserPhone();
  ~BrowserPhone() override;
  BrowserPhone(const BrowserPhone&) = delete;
  BrowserPhone& operator=(const BrowserPhone&) = delete;

  // The page's address, with `query` for the page (codec=VP8 and the like); 0 port when the server failed.
  std::string pageUrl(const std::string& query) const;
  uint16_t port() const { return m_port; }
  // What the page reported last (its state line); empty before.
  std::string pageState() const;

  bool offer(bool h265, std::string* offer, std::string* error) override;
  bool takeAnswer(const std::string& answer, std::string* error) override;
  void addRemoteCandidate(const std::string& candidate) override;
  void stop() override;
  bool running() const override;
  void setLook(const vcamphone::CameraLook&) override {}

 private:
  void serve();
  void answerRequest(int client);

  int m_listener = -1;
  uint16_t m_port = 0;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::string> m_offer;
  std::optional<std::string> m_answer;
  std::vector<std::string> m_candidates;
  std::string m_pageState;
  bool m_running = false;
};
