#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtc/Nimbra20.h"
#include "platform/sys/ThreadReaper.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstPromise GstPromise;
typedef struct _GstAppSink GstAppSink;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace platform::rtc {

// One receive-only WebRTC connection on GStreamer's webrtcbin: takes the remote offer, answers, trickles
// local candidates, decodes the received video to NV12 and hands each picture to the video callback.
// Each connection runs its own GLib loop thread; signalling, state and teardown happen there, pictures
// come on GStreamer's streaming thread. Every public operation may be called from any thread; after
// close() returns no callback runs or comes (close() from inside a callback is allowed: the teardown then
// finishes on the loop thread, which the library's reaper joins once it has ended).
class RtcConnection : public std::enable_shared_from_this<RtcConnection> {
  struct Tag {};

 public:
  struct Options {
    int64_t id = 0;
    int32_t localUdpPort = 0;  // 0: any
    // From the offer until ICE connects; longer ends the connection with NB_ERROR_ICE_TIMEOUT.
    std::chrono::milliseconds iceTimeout{10000};
    // Local addresses to gather on; empty: $NIMBRA_ICE_ADDRESSES (comma-separated), else 127.0.0.1 when
    // every candidate of the offer is on loopback, else every IPv4 interface that is up.
    std::vector<std::string> localAddresses;
  };

  // Whether connections can carry video here: every element of the receive path, and at least the
  // H.264 decoder.
  static bool mediaSupported();
  // The local addresses ICE gathers on for this offer: the configured ones, else those of the environment
  // value (comma-separated), else 127.0.0.1 when every candidate of the offer is on loopback, else every
  // IPv4 interface that is up.
  static std::vector<std::string> gatherAddresses(const std::string& offer, const std::vector<std::string>& configured,
                                                  const char* environment);
  // Null with *error set when the media system lacks a part.
  static std::shared_ptr<RtcConnection> create(const Options& options, std::string* error);
  RtcConnection(Tag, const Options& options);
  ~RtcConnection();
  RtcConnection(const RtcConnection&) = delete;
  RtcConnection& operator=(const RtcConnection&) = delete;

  int64_t id() const { return m_options.id; }
  void setIceCandidateCallback(NB_IceCandidateCallback callback);
  void setIceStateCallback(NB_IceStateCallback callback);
  void setErrorCallback(NB_ErrorCallback callback);
  void setVideoDataCallback(NB_VideoDataCallback callback);
  void setLimits(int32_t maxFps, int32_t bitrate);
  void addVideoTrack();
  // -1 when the offer is empty or a second offer is given; a bad offer is reported through the error
  // callback (the caller's thread never gets a callback).
  int32_t processSdp(const std::string& offer, NB_AnswerCallback callback);
  int32_t addCandidate(const std::string& candidate);
  void close();

  struct Gate;

  // The library's reaper: loop threads of connections closed from their own threads, joined at the next
  // close and when the library goes.
  static platform::ThreadReaper& reaper();

  // Which decoder the video went to ("h264"...), empty before the first picture's pad.
  std::string codec() const;

 private:
  bool build(std::string* error);
  void gatherOn(const std::vector<std::string>& addresses);
  void post(std::function<void()> work);
  void runWork();
  void teardown();

  // Loop thread.
  void setRemote(const std::string& offer);
  void createAnswer();
  void answerCreated(const std::string& answer);
  void localCandidate(const std::string& candidate);
  void gatheringState(int state);
  void iceState(int state);
  void fail(int32_t error, const std::string& reason);
  void busMessage(GstMessage* message);

  // Streaming threads.
  void padAdded(GstPad* pad);
  int newSample(GstAppSink* sink);

  // Callbacks under m_callbackLock (shared), never after m_closed.
  template <typename Call>
  void callback(const Call& call);
  template <typename Callback>
  void replace(Callback& slot, Callback callback);

  static void onIceCandidate(GstElement*, unsigned mline, char* candidate, void* self);
  static void onNotify(GstElement*, void* spec, void* self);
  static void onPadAdded(GstElement*, GstPad* pad, void* self);
  static void onRemoteSet(GstPromise* promise, void* self);
  static void onAnswerCreated(GstPromise* promise, void* self);
  static int onBus(GstBus*, GstMessage* message, void* self);
  static int onIceTimeout(void* self);
  static int onGatherTimeout(void* self);

  Options m_options;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::thread m_thread;
  GstElement* m_pipeline = nullptr;  // owned; m_webrtc belongs to it
  GstElement* m_webrtc = nullptr;
  GSource* m_busWatch = nullptr;
  std::shared_ptr<Gate> m_gate;
  GSource* m_iceTimer = nullptr;
  GSource* m_gatherTimer = nullptr;
  std::vector<std::string> m_addresses;  // gathered on
  std::once_flag m_closeOnce;
  std::mutex m_workMutex;
  std::deque<std::function<void()>> m_work;  // for the loop thread, in order

  std::shared_mutex m_callbackLock;  // guards the callbacks; exclusive to change them or to close
  std::atomic<bool> m_closed{false};
  NB_IceCandidateCallback m_onCandidate = nullptr;
  NB_IceStateCallback m_onIceState = nullptr;
  NB_ErrorCallback m_onError = nullptr;
  NB_VideoDataCallback m_onVideo = nullptr;
  NB_AnswerCallback m_onAnswer = nullptr;

  std::mutex m_stateMutex;  // guards the fields below (caller, loop and streaming threads)
  bool m_offerGiven = false;
  bool m_remoteSet = false;
  std::vector<std::string> m_pendingCandidates;
  int32_t m_maxBitrate = 0;
  bool m_videoTrack = false;
  std::string m_codec;

  // Loop thread only.
  int m_localCandidates = 0;
  bool m_connected = false;
  bool m_connectedReported = false;
  bool m_failed = false;

  // Streaming thread of the video pad only.
  uint64_t m_frameNumber = 0;
};

}  // namespace platform::rtc
