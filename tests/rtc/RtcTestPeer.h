#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FrameStamp.h"
#include "platform/rtc/Nimbra20.h"

namespace platform::rtc {
class RtcConnection;
}

// What the library reported for one connection, recorded by plain callbacks (the library calls back
// with the peer id only) and waited for on a condition.
class RtcTestPeer {
 public:
  struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    std::optional<FrameStamp::Value> stamp;
  };

  RtcTestPeer();
  ~RtcTestPeer();
  RtcTestPeer(const RtcTestPeer&) = delete;
  RtcTestPeer& operator=(const RtcTestPeer&) = delete;

  // Registers every callback of the connection with this recorder.
  void attach(int64_t peerId);
  // The same for a connection made without the C calls (tests of the library's own options).
  void attachDirect(platform::rtc::RtcConnection& connection);

  // Each waits up to `seconds` for its condition; false when it did not come.
  bool waitAnswer(std::string* answer, double seconds);
  bool waitState(int32_t state, double seconds);
  bool waitError(int32_t* error, double seconds);
  bool waitPictures(size_t count, double seconds);
  bool waitCandidates(size_t count, double seconds);

  // The first picture's callback closes the connection itself.
  void closeOnFirstPicture() { m_closeOnFirstPicture = true; }
  int32_t closeResult() const;

  std::vector<std::string> candidates() const;
  std::vector<int32_t> states() const;
  std::vector<Picture> pictures() const;
  size_t callbackCount() const;

  static NB_AnswerCallback answerCallback();

 private:
  template <typename Predicate>
  bool waitFor(double seconds, Predicate predicate);
  static RtcTestPeer* find(int64_t peerId);
  static int32_t onAnswer(int64_t peerId, const char* answer);
  static int32_t onCandidate(int64_t peerId, const char* candidate);
  static int32_t onState(int64_t peerId, int32_t state);
  static int32_t onError(int64_t peerId, int32_t error, const char* text);
  static int32_t onVideo(int64_t peerId, NB_VideoFrame* frame);

  int64_t m_peerId = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<std::string> m_answer;
  std::vector<std::string> m_candidates;
  std::vector<int32_t> m_states;
  std::vector<int32_t> m_errors;
  std::vector<Picture> m_pictures;
  size_t m_callbacks = 0;
  std::atomic<bool> m_closeOnFirstPicture{false};
  int32_t m_closeResult = 1;
};
