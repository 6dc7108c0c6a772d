#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FfmpegPointers.h"
#include "MediaSource.h"
#include "PhoneStream.h"
#include "QuietSpell.h"
#include "SrtpStreamer.h"

typedef struct _GstElement GstElement;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vcamphone {

struct SendCodec;

// Sends the simulated camera over WebRTC with GStreamer's webrtcbin: start() makes the offer (the codecs
// asked for, in the order given: H.264, H.265, VP8, VP9) with every local candidate in it, since the
// plug-in does not pass the phone's trickled candidates on; takeAnswer() sets the answer and starts
// sending the codec it chose (x264/x265, zero latency, a key frame every second) with the stamped
// picture. One GLib loop thread and one painting thread per stream, both ended by stop(). The
// operations may be called from any thread.
class WebRtcStreamer final : public PhoneWebRtcStream {
 public:
  using Settings = SrtpStreamer::Settings;
  struct OfferOptions {
    // In our order of preference: "h264", "h265", "vp8", "vp9".
    std::vector<std::string> codecs{"h264"};
    // Local addresses to gather on; empty: 127.0.0.1.
    std::string localAddress = "127.0.0.1";
  };

  // localAddress: where the phone gathers its candidates.
  explicit WebRtcStreamer(Settings settings, std::string localAddress = "127.0.0.1");
  ~WebRtcStreamer() override;
  WebRtcStreamer(const WebRtcStreamer&) = delete;
  WebRtcStreamer& operator=(const WebRtcStreamer&) = delete;

  bool start(const OfferOptions& options, std::string* offer, std::string* error);
  bool offer(bool h265, std::string* offer, std::string* error) override;
  // The plug-in's answer; false with *error when it cannot be taken or names no codec we offered.
  bool takeAnswer(const std::string& answer, std::string* error) override;
  void addRemoteCandidate(const std::string& candidate) override;
  void stop() override;
  bool running() const override { return m_loopThread.joinable(); }
  // Sending media: the answer has been taken (running() holds from the offer).
  bool sending() const { return m_paintThread.joinable(); }
  bool canEncodeH265() const;
  void setLook(const CameraLook& look) override;
  // "h264" or "h265" once the answer chose, else empty.
  std::string codec() const;
  uint64_t framesSent() const { return m_framesSent; }
  // Faults, as SrtpStreamer's: send nothing for a while (the phone sleeps), or stop sending for good while
  // the connection and the phone's control link stay up.
  void pauseSending(std::chrono::milliseconds duration);
  void dropSending();

 private:
  bool startSending(const SendCodec& codec, std::string* error);
  void paintLoop();
  bool paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look);

  Settings m_settings;
  std::string m_localAddress;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GstElement* m_pipeline = nullptr;
  GstElement* m_webrtc = nullptr;
  GstElement* m_appsrc = nullptr;
  std::thread m_loopThread;
  std::thread m_paintThread;
  std::unique_ptr<MediaSource> m_source;
  std::atomic<uint64_t> m_framesSent{0};
  // What the ICE notifications tell, on GStreamer's threads.
  struct IceProgress {
    std::mutex mutex;
    std::condition_variable changed;
    bool gathered = false;
  };
  std::shared_ptr<IceProgress> m_ice;

  mutable std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_wake;
  bool m_stopping = false;
  QuietSpell m_quiet;
  std::string m_codec;
  CameraLook m_look;
};

}  // namespace vcamphone
