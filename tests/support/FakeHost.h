#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

// The host program around the host services library, for tests: registers, all at once, a log sink that
// captures lines, a transport that records every service message the plug-in sends, device names and the
// pairs of ids that denote one device. Registration is process-wide and replaces LogCapture's, so use
// one or the other. Thread-safe: sessions send from their own threads.
class FakeHost {
 public:
  struct Sent {
    std::string deviceId;
    int service;
    std::string text;
  };
  using Line = LogCapture::Line;

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void setDeviceName(const std::string& deviceId, const std::string& name);
  void setSameDevice(const std::string& first, const std::string& second);

  std::vector<Sent> sent() const;
  size_t sentCount() const;
  // Blocks until the messages sent so far satisfy the predicate; false when they did not within the limit of
  // real time (a safety net that fails the test instead of hanging it).
  bool waitForSent(const std::function<bool(const std::vector<Sent>&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  std::vector<Line> lines() const;
  bool logContains(const std::string& fragment) const;

 private:
  static void log(void* context, int level, const char* tag, const char* message);
  static int send(void* context, const char* deviceId, unsigned char service, const char* text, int length);
  static bool deviceName(void* context, const char* deviceId, char* name, size_t capacity);
  static int sameDevice(void* context, const char* first, const char* second);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_sentChanged;
  std::vector<Sent> m_sent;
  std::vector<Line> m_lines;
  std::map<std::string, std::string> m_names;
  std::set<std::pair<std::string, std::string>> m_sameDevices;
};
