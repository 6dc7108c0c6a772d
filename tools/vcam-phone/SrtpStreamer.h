#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "FfmpegPointers.h"
#include "MediaSource.h"
#include "PhoneStream.h"
#include "QuietSpell.h"

namespace vcamphone {

// Sends the simulated camera as H.264 or H.265 over RTP protected by SRTP (AES_CM_128_HMAC_SHA1_80):
// libavcodec encodes (libx264/libx265, zero latency, a key frame every second), libavformat's RTP muxer
// packetises, its SRTP protocol encrypts. One sending thread, started by start() and joined by stop();
// the other operations may be called from any thread.
class SrtpStreamer final : public PhoneStream {
 public:
  struct Settings {
    int width = 640;
    int height = 360;
    int fps = 30;
    std::string profile = "baseline";  // H.264 profile; H.265 is always Main
    int bitRate = 1500000;
    std::string source;        // empty: the test pattern; else a MediaSource ("file:PATH", "v4l2:DEVICE")
    int keyFrameInterval = 0;  // frames from one key frame to the next; 0: one a second
    // False: the parameter sets travel only in the stream announcement, as from an encoder with a global
    // header (many phones, a copied MP4 track), never in the stream.
    bool inBandParameterSets = true;
  };

  explicit SrtpStreamer(Settings settings);
  // Opens the settings' source once (and closes it): false, with *error saying what to do, when it
  // cannot be opened, so that a phone fails before it links instead of streaming the pattern.
  static bool checkSource(const Settings& settings, std::string* error);
  ~SrtpStreamer() override;
  SrtpStreamer(const SrtpStreamer&) = delete;
  SrtpStreamer& operator=(const SrtpStreamer&) = delete;

  bool start(const std::string& address, uint16_t port, const std::string& keyBase64, bool h265, StreamInfo* info,
             std::string* error) override;
  void stop() override;
  bool running() const override { return m_thread.joinable(); }
  bool canEncodeH265() const override;
  void setLook(const CameraLook& look) override;

  // Faults: send nothing for a while (the phone sleeps), then go on with a key frame; or stop sending
  // for good while still claiming to stream.
  void pauseSending(std::chrono::milliseconds duration);
  void dropSending();
  uint64_t framesSent() const { return m_framesSent; }
  // How long after its frame 0 was stamped the first stream of this streamer sent its first packet (the
  // encoder's first frame, the muxer's set-up), in microseconds; 0 before. A receiver's time from the first
  // packet to its first picture is its frame 0 latency less this.
  uint64_t firstPacketLagUs() const { return m_firstPacketLagUs; }

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  bool encodeAndSend(AVFrame* frame);
  bool writePacket(AVPacket* packet);
  // The picture of one frame with its stamp: from the source, or the pattern when there is none.
  bool paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look);

  Settings m_settings;
  CodecContextPtr m_encoder;
  OutputContextPtr m_output;
  FramePtr m_frame;
  PacketPtr m_firstPacket;  // the first access unit, made early for its parameter sets
  std::unique_ptr<MediaSource> m_source;
  std::thread m_thread;
  std::atomic<uint64_t> m_framesSent{0};
  uint64_t m_firstStampUs = 0;  // frame 0's stamp time of the stream being started
  std::atomic<uint64_t> m_firstPacketLagUs{0};

  std::mutex m_mutex;  // guards the four below
  std::condition_variable m_wake;
  bool m_stopping = false;
  QuietSpell m_quiet;
  CameraLook m_look;
};

}  // namespace vcamphone
