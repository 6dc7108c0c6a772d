// The stream decoder against real inputs: SRTP streams from the phone simulator's sender to a free port on
// 127.0.0.1, described by our own SDP file, and small media files made with the ffmpeg tool. Deliveries go
// through the real camera client to a scripted device at the virtual-camera seam.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "CameraDevice.h"
#include "FrameStamp.h"
#include "IpCameraVideoDecoder.h"
#include "LiveThreadCount.h"
#include "ProtocolRtspStartedData.h"
#include "SrtpStreamer.h"
#include "hostcore/HostCore.h"
#include "media/HeldStreamPorts.h"
#include "media/StreamPacketGate.h"
#include "platform/sys/FakeClock.h"
#include "platform/sys/ThreadReaper.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "protocol/ProtocolCmd.h"
#include "protocol/ProtocolCmdText.h"
#include "support/SrtpTestKey.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using platform::vcam::FakeVcamDevice;
using platform::vcam::FakeVcamSystem;

namespace {

constexpr auto kBudget = 10s;  // real-time bound of every wait; a passing test takes far less

struct Report {
  IpCameraVideoDecoderState state;
  IpCameraVideoDecoderEndReason reason;
};

// What the decoder tells its owner, with waits on conditions.
class Owner {
 public:
  IpCameraVideoDecoder::StateCallback stateCallback() {
    return [this](IpCameraVideoDecoder*, IpCameraVideoDecoderState state, IpCameraVideoDecoderEndReason reason) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_reports.push_back({state, reason});
      m_changed.notify_all();
    };
  }
  // Every preview frame: its stamp, format and size; `inspect` runs first, inside the call.
  IpCameraVideoDecoder::FrameCallback frameCallback(std::function<void(AVFrame*)> inspect = nullptr) {
    return [this, inspect = std::move(inspect)](AVFrame* frame) {
      if (inspect) {
        inspect(frame);
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_previews.push_back({FrameStamp::read(*frame), frame->format, frame->width, frame->height});
      m_changed.notify_all();
    };
  }

  struct Preview {
    std::optional<FrameStamp::Value> stamp;
    int format, width, height;
  };

  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kBudget) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, condition);
  }
  // Blocks until the stopped report; its reason, or none after the budget.
  std::optional<IpCameraVideoDecoderEndReason> endReason(std::chrono::milliseconds limit = kBudget) {
    std::optional<IpCameraVideoDecoderEndReason> reason;
    waitFor(
        [&] {
          for (const Report& report : m_reports) {
            if (report.state == DECODER_STATE_STOPPED) {
              reason = report.reason;
              return true;
            }
          }
          return false;
        },
        limit);
    return reason;
  }
  bool reached(IpCameraVideoDecoderState state) {
    return waitFor([&] {
      for (const Report& report : m_reports) {
        if (report.state == state) {
          return true;
        }
      }
      return false;
    });
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
  }
  std::vector<Preview> previews() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previews;
  }
  size_t previewCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previews.size();
  }

  std::mutex m_mutex;  // guards the two lists; taken by the conditions of waitFor
  std::condition_variable m_changed;
  std::vector<Report> m_reports;
  std::vector<Preview> m_previews;
};

// Media files made once for the suite by the ffmpeg tool; empty path when it could not make one.
std::string makeMedia(const std::string& folder, const std::string& name, const std::string& arguments) {
  const std::string path = folder + "/" + name;
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + path + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(path) ? path : std::string();
}

// The stamp of a packed picture as the camera got it: rows back to back, NV12's UV plane after its Y plane.
std::optional<FrameStamp::Value> stampOfPacked(const std::vector<uint8_t>& bytes, int format, int width, int height) {
  FrameStamp::Image image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.data[0] = bytes.data();
  image.linesize[0] = av_image_get_linesize(static_cast<AVPixelFormat>(format), width, 0);
  if (format == AV_PIX_FMT_NV12) {
    image.data[1] = bytes.data() + static_cast<size_t>(width) * height;
    image.linesize[1] = width;
  }
  return FrameStamp::read(image);
}

// Stands between the phone and the decoder's port as an attacker on the path would: every datagram is passed
// on, the same datagram goes from 127.0.0.2 too, and after every tenth the last thirty (a whole earlier frame
// or more) go again from the phone's own address and port.
class ReplayingRelay {
 public:
  explicit ReplayingRelay(uint16_t target)
      : m_in(bound("127.0.0.1")), m_phone(bound("127.0.0.1")), m_foreign(bound("127.0.0.2")) {
    m_target.sin_family = AF_INET;
    m_target.sin_port = htons(target);
    m_target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_thread = std::thread([this] { run(); });
  }
  ~ReplayingRelay() {
    m_stop.store(true);
    m_thread.join();
    for (const int fd : {m_in, m_phone, m_foreign}) {
      ::close(fd);
    }
  }
  ReplayingRelay(const ReplayingRelay&) = delete;
  ReplayingRelay& operator=(const ReplayingRelay&) = delete;

  uint16_t port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(m_in, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }
  uint64_t replayed() const { return m_replayed.load(); }

 private:
  static int bound(const char* address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    return fd;
  }
  void sendFrom(int fd, const std::vector<uint8_t>& datagram) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_target), sizeof m_target);
  }
  void run() {
    std::deque<std::vector<uint8_t>> recent;
    std::vector<uint8_t> buffer(65536);
    uint64_t relayed = 0;
    while (!m_stop.load()) {
      pollfd wait{m_in, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) {
        continue;
      }
      const ssize_t size = ::recv(m_in, buffer.data(), buffer.size(), 0);
      if (size <= 0) {
        continue;
      }
      recent.emplace_back(buffer.begin(), buffer.begin() + size);
      if (recent.size() > 30) {
        recent.pop_front();
      }
      sendFrom(m_foreign, recent.back());
      sendFrom(m_phone, recent.back());
      if (++relayed % 10 == 0) {
        for (const auto& old : recent) {
          sendFrom(m_phone, old);
          ++m_replayed;
        }
      }
    }
  }

  int m_in, m_phone, m_foreign;
  sockaddr_in m_target{};
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_replayed{0};
  std::thread m_thread;
};

class StreamDecoder : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the window's early decoder does in the plug-in: the first stream does not wait for libsrtp's set-up.
    StreamPacketGate::prepareLibrary();
    s_media = std::make_unique<TempDir>();
    const std::string& folder = s_media->path();
    s_h264File =
        makeMedia(folder, "clip.h264",
                  "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 -c:v libx264 -pix_fmt yuv420p -f h264");
    s_h265File = makeMedia(folder, "clip.mkv",
                           "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 5 -c:v libx265 -x265-params "
                           "log-level=none -pix_fmt yuv420p");
    s_audioFile = makeMedia(folder, "sound.wav", "-f lavfi -i sine=duration=0.2");
    // A64 pictures: libavcodec has an encoder for them but no decoder.
    s_noDecoderFile =
        makeMedia(folder, "nodecoder.nut", "-f lavfi -i testsrc=size=320x200:rate=5 -frames:v 2 -c:v a64multi -f nut");
  }
  static void TearDownTestSuite() { s_media.reset(); }

  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    m_previousSystem = platform::vcam::setDeviceSystem(m_system);
    m_device = m_system->addDevice();
    m_device->setState(2, false);
    m_camera = CameraDevice::create();
    ASSERT_NE(m_camera, nullptr);
  }
  void TearDown() override {
    // As the engine does: stop every decoder, then let its threads end while packets still flow, so that
    // none outlives the camera, the clock or the owner it reports to.
    for (const auto& weak : m_decoders) {
      if (auto decoder = weak.lock()) {
        decoder->stop();
      }
    }
    for (const auto& weak : m_decoders) {
      EXPECT_TRUE(waitUntilReleased(weak));
    }
    if (m_streamer) {
      m_streamer->stop();
    }
    m_camera.reset();
    platform::vcam::setDeviceSystem(m_previousSystem);
  }

  // A live SRTP H.264 stream and our SDP file for it, as the session writes it. Its port is held until the
  // decoder takes it, as the session holds it: a port only found free could be taken by a test running
  // beside this one before the decoder binds it.
  std::string startStream(int width = 320, int height = 240) {
    vcamphone::SrtpStreamer::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = 30;
    return startHeldStream(settings);
  }

  // A live SRTP H.264 stream to a port held as the session holds it from the moment the phone is told it
  // (so nothing the phone sends before the decoder runs is refused), and our SDP file for it.
  std::string startHeldStream(const vcamphone::SrtpStreamer::Settings& settings, uint16_t* heldPort = nullptr) {
    const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", nullptr);
    EXPECT_NE(port, 0);
    if (heldPort != nullptr) {
      *heldPort = port;
    }
    const std::string key = randomSrtpKey();
    std::string path = writeOurSdp(port, key);
    m_streamer = std::make_unique<vcamphone::SrtpStreamer>(settings);
    vcamphone::StreamInfo info;
    std::string error;
    EXPECT_TRUE(m_streamer->start("127.0.0.1", port, key, false, &info, &error)) << error;
    return path;
  }

  // A camera client of `system`'s first device, made while that system stands in for the platform's.
  static std::unique_ptr<CameraDevice> cameraOf(const std::shared_ptr<FakeVcamSystem>& system) {
    const auto previous = platform::vcam::setDeviceSystem(system);
    std::unique_ptr<CameraDevice> camera = CameraDevice::create();
    platform::vcam::setDeviceSystem(previous);
    return camera;
  }

  // A live SRTP H.264 stream whose parameter sets travel only in its announcement, and our SDP file for it:
  // with the announced sets, or (announce false) with none, as a phone that sends no "parametersSet".
  std::string startOutOfBandStream(bool announce) {
    const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", nullptr);
    EXPECT_NE(port, 0);
    const std::string key = randomSrtpKey();
    vcamphone::SrtpStreamer::Settings settings;
    settings.width = 320;
    settings.height = 240;
    settings.inBandParameterSets = false;
    m_streamer = std::make_unique<vcamphone::SrtpStreamer>(settings);
    vcamphone::StreamInfo info;
    std::string error;
    EXPECT_TRUE(m_streamer->start("127.0.0.1", port, key, false, &info, &error)) << error;
    EXPECT_TRUE(info.parametersSet.getString("SPS").has_value());
    return writeOurSdp(port, key,
                       announce ? R"("mediaFormat":1,"parametersSet":)" + info.parametersSet.dump()
                                : std::string(R"("mediaFormat":1)"));
  }

  // Our SDP file for a stream to `port`, written as the session writes it on the phone's stream start.
  std::string writeOurSdp(uint16_t port, const std::string& key, const std::string& media = R"("mediaFormat":1)") {
    const std::string text = R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":)" +
                             std::to_string(port) + R"(,"key":")" + key + R"(",)" + media + "}}";
    m_cmd = parseProtocolCmd(text.c_str());
    if (!m_cmd) {
      ADD_FAILURE() << "stream-start text did not parse";
      return std::string();
    }
    return m_cmd->dataAs<ProtocolRtspStartedData>()->getLocator();
  }

  std::shared_ptr<IpCameraVideoDecoder> makeDecoder(IpCameraVideoDecoder::FrameCallback frames = nullptr,
                                                    bool extContent = false, Owner* owner = nullptr) {
    owner = owner != nullptr ? owner : &m_owner;
    IpCameraVideoDecoder::Environment environment;
    environment.clock = &m_clock;
    auto decoder = IpCameraVideoDecoder::create(
        owner->stateCallback(), frames ? std::move(frames) : owner->frameCallback(), extContent, environment);
    m_decoders.push_back(decoder);
    return decoder;
  }

  // Moves the clock a preview interval at a time until the owner has seen `count` previews.
  bool previewsReach(size_t count) {
    for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
         std::chrono::steady_clock::now() < deadline;) {
      m_clock.advance(51ms);
      if (m_owner.waitFor([&] { return m_owner.m_previews.size() >= count; }, 100ms)) {
        return true;
      }
    }
    return false;
  }

  // The decoder's threads hold it until they end.
  static bool waitUntilReleased(const std::weak_ptr<IpCameraVideoDecoder>& decoder) {
    for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
         !decoder.expired() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::yield();
    }
    return decoder.expired();
  }

  static std::unique_ptr<TempDir> s_media;
  static std::string s_h264File, s_h265File, s_audioFile, s_noDecoderFile;

  // Paces the preview and the read time-out; it moves only when a test moves it.
  platform::FakeClock m_clock;
  TempDir m_folder;
  ScopedEnv m_appData{"APPDATA", m_folder.path().c_str()};
  std::shared_ptr<FakeVcamSystem> m_system = std::make_shared<FakeVcamSystem>();
  std::shared_ptr<platform::vcam::DeviceSystem> m_previousSystem;
  std::shared_ptr<FakeVcamDevice> m_device;
  std::unique_ptr<CameraDevice> m_camera;
  std::unique_ptr<ProtocolCmd> m_cmd;
  std::unique_ptr<vcamphone::SrtpStreamer> m_streamer;
  Owner m_owner;
  std::vector<std::weak_ptr<IpCameraVideoDecoder>> m_decoders;
};

std::unique_ptr<TempDir> StreamDecoder::s_media;
std::string StreamDecoder::s_h264File, StreamDecoder::s_h265File, StreamDecoder::s_audioFile,
    StreamDecoder::s_noDecoderFile;

TEST_F(StreamDecoder, RefusesBadStartsAndStartsOnce) {
  auto decoder = makeDecoder();
  struct Refusal {
    const char* url;
    int width, height;
    const char* logged;
  } refusals[] = {
      {nullptr, 640, 360, "start with invalid url: (null)."},
      {"", 640, 360, "start with invalid url: ."},
      {"x.sdp", 0, 360, "start with invalid size: 0 x 360."},
      {"x.sdp", 640, -1, "start with invalid size: 640 x -1."},
  };
  for (const Refusal& refusal : refusals) {
    LogCapture log;
    EXPECT_FALSE(decoder->start(refusal.url, refusal.width, refusal.height, AV_PIX_FMT_BGR24, nullptr));
    EXPECT_TRUE(log.contains(refusal.logged)) << refusal.logged;
    EXPECT_EQ(decoder->state(), DECODER_STATE_IDLE);
  }
  EXPECT_TRUE(m_owner.reports().empty());
  EXPECT_FALSE(decoder->changeParameter(0, 0, AV_PIX_FMT_BGR24, nullptr));

  ASSERT_FALSE(s_h264File.empty());
  ASSERT_TRUE(decoder->start(s_h264File.c_str(), 640, 360, AV_PIX_FMT_BGR24, nullptr));
  // The starting report comes before start returns, on the caller's thread.
  ASSERT_FALSE(m_owner.reports().empty());
  EXPECT_EQ(m_owner.reports()[0].state, DECODER_STATE_STARTING);
  LogCapture log;
  EXPECT_FALSE(decoder->start(s_h264File.c_str(), 640, 360, AV_PIX_FMT_BGR24, nullptr));
  EXPECT_TRUE(log.contains("start in wrong state"));
  EXPECT_TRUE(m_owner.endReason().has_value());
}

// Each way an input can fail ends the decoder with its own reason, and a file that is not one of our SDP
// files survives the end.
TEST_F(StreamDecoder, FailuresEndWithTheirReason) {
  ASSERT_FALSE(s_h264File.empty() || s_audioFile.empty() || s_noDecoderFile.empty());
  struct Failure {
    std::string name;
    std::string url;
    IpCameraVideoDecoderEndReason reason;
    const char* logged;
    bool running;  // the decoder opened before the end
  };
  std::vector<Failure> failures = {
      {"missing file", m_folder.path() + "/absent.sdp", END_REASON_INPUT, "Couldn't open input stream", false},
      {"protocol off the white list", "concat:" + s_h264File, END_REASON_INPUT, "Couldn't open input stream", false},
      {"no video stream", s_audioFile, END_REASON_INPUT, "decodeProcess: Couldn't find stream information.", false},
      {"no decoder for the stream", s_noDecoderFile, END_REASON_CODEC, "decodeProcess: Codec not found.", false},
      {"end of the input", s_h264File, END_REASON_READ, "decodeProcess av_read_frame failed", true},
  };
  if (!s_h265File.empty()) {
    // No adapter here: the H.264 transform is taken, it does not take H.265, and no software decoder is.
    failures.push_back(
        {"H.265 without hardware", s_h265File, END_REASON_CODEC, "decodeProcess: Could not open codec.", false});
  }
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    Owner owner;
    LogCapture log;
    auto decoder = makeDecoder(nullptr, false, &owner);
    ASSERT_TRUE(decoder->start(failure.url.c_str(), 640, 360, AV_PIX_FMT_BGR24, m_camera.get()));
    EXPECT_EQ(owner.endReason(), failure.reason);
    EXPECT_TRUE(log.contains(failure.logged));
    std::vector<IpCameraVideoDecoderState> states;
    for (const Report& report : owner.reports()) {
      states.push_back(report.state);
    }
    if (failure.running) {
      EXPECT_EQ(states, (std::vector{DECODER_STATE_STARTING, DECODER_STATE_RUNNING, DECODER_STATE_STOPPED}));
    } else {
      EXPECT_EQ(states, (std::vector{DECODER_STATE_STARTING, DECODER_STATE_STOPPED}));
    }
    EXPECT_EQ(decoder->state(), DECODER_STATE_STOPPED);
    const std::weak_ptr<IpCameraVideoDecoder> ended = decoder;
    decoder.reset();
    EXPECT_TRUE(waitUntilReleased(ended));
  }
  EXPECT_TRUE(std::filesystem::exists(s_h264File));
}

// Our own stream's input fails the same ways: a port that another socket holds does not open, and an
// H.265 stream without hardware finds no decoder; the SDP file is gone after either.
TEST_F(StreamDecoder, OurStreamsFailuresEndWithTheirReason) {
  const HeldUdpPort taken;
  ASSERT_NE(taken.port(), 0);
  struct Failure {
    const char* name;
    uint16_t port;
    std::string media;
    IpCameraVideoDecoderEndReason reason;
    const char* logged;
  };
  const std::vector<Failure> failures = {
      {"port taken", taken.port(), R"("mediaFormat":1)", END_REASON_INPUT, "Couldn't open input stream"},
      {"H.265 without hardware", Utils_GetAvailableUdpPort(),
       R"("mediaFormat":2,"parametersSet":{"VPS":"QAEM","SPS":"QgEB","PPS":"RAHA","profile":1,"level":93,"tier":0})",
       END_REASON_CODEC, "decodeProcess: Could not open codec."},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const std::string sdp = writeOurSdp(failure.port, randomSrtpKey(), failure.media);
    ASSERT_TRUE(ProtocolRtspStartedData::isSdpFilePath(sdp));
    Owner owner;
    LogCapture log;
    auto decoder = makeDecoder(nullptr, false, &owner);
    ASSERT_TRUE(decoder->start(sdp.c_str(), 640, 360, AV_PIX_FMT_BGR24, m_camera.get()));
    EXPECT_EQ(owner.endReason(), failure.reason);
    EXPECT_TRUE(log.contains(failure.logged));
    EXPECT_FALSE(std::filesystem::exists(sdp));
  }
}

// A live stream: pictures reach the camera in its size and format, the preview is paced by the clock, and
// when the sender goes quiet the read times out; then our SDP file is gone.
TEST_F(StreamDecoder, StreamsUntilTheReadTimesOut) {
  platform::FakeClock& clock = m_clock;
  LogCapture log;
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder(nullptr, true);
  ASSERT_TRUE(decoder->start(sdp.c_str(), 640, 360, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_owner.reached(DECODER_STATE_RUNNING));
  ASSERT_TRUE(m_device->waitForFrames(5, kBudget));
  const std::vector<uint8_t> picture = m_device->lastFrame();
  ASSERT_EQ(picture.size(), 640u * 360 * 2);
  EXPECT_TRUE(stampOfPacked(picture, AV_PIX_FMT_YUYV422, 640, 360).has_value());

  // Time stands still: one preview however many frames pass; 50 ms is not enough, 51 ms is.
  ASSERT_TRUE(m_owner.waitFor([&] { return !m_owner.m_previews.empty(); }));
  const size_t delivered = m_device->frameCount();
  ASSERT_TRUE(m_device->waitForFrames(delivered + 3, kBudget));
  EXPECT_EQ(m_owner.previewCount(), 1u);
  clock.advance(50ms);
  ASSERT_TRUE(m_device->waitForFrames(m_device->frameCount() + 3, kBudget));
  EXPECT_EQ(m_owner.previewCount(), 1u);
  clock.advance(1ms);
  EXPECT_TRUE(m_owner.waitFor([&] { return m_owner.m_previews.size() == 2; }));
  // The preview draws the decoder's own picture, at the stream's size, not the camera's.
  const Owner::Preview preview = m_owner.previews().back();
  EXPECT_EQ(preview.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(preview.width, 320);
  EXPECT_EQ(preview.height, 240);
  EXPECT_TRUE(preview.stamp.has_value());

  // The sender goes quiet; five seconds of the decoder's clock without a packet end the read. A packet
  // still on its way re-arms the time-out, so move on until the end is reported.
  m_streamer->dropSending();
  std::optional<IpCameraVideoDecoderEndReason> reason;
  for (int step = 0; step < 20 && !reason; ++step) {
    clock.advance(5s);
    reason = m_owner.endReason(500ms);
  }
  EXPECT_EQ(reason, END_REASON_READ);
  EXPECT_TRUE(log.contains("decodeProcess av_read_frame failed"));
  EXPECT_FALSE(std::filesystem::exists(sdp));
  EXPECT_EQ(decoder->state(), DECODER_STATE_STOPPED);
}

// The phone starts sending as soon as it has announced its stream, before the decoder runs. The port it was
// told is held bound from the moment it was chosen, so a stream whose only key frame is its first one still
// gives pictures, and the first of them.
TEST_F(StreamDecoder, TheFirstKeyFrameSentBeforeTheDecoderRunsIsKept) {
  vcamphone::SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 240;
  settings.keyFrameInterval = 100000;  // no key frame after the first
  uint16_t port = 0;
  const std::string sdp = startHeldStream(settings, &port);
  ASSERT_FALSE(sdp.empty());
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       m_streamer->framesSent() < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  ASSERT_GE(m_streamer->framesSent(), 5u);

  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_owner.reached(DECODER_STATE_RUNNING));
  EXPECT_FALSE(HeldStreamPorts::isHeld(port));  // the input took it over
  ASSERT_TRUE(m_device->waitForFrames(3, kBudget));
  const std::optional<FrameStamp::Value> stamp = stampOfPacked(m_device->lastFrame(), AV_PIX_FMT_YUYV422, 320, 240);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(stamp->frameNumber, 2u);
}

// The phone streams before the decoder runs, so the decoder starts on a backlog and hands several pictures
// off at once, while the first delivery is slow (held here as a camera's first buffer or a converter built
// then would hold it): every stamped frame from the very first one still reaches the camera, in order.
TEST_F(StreamDecoder, EveryFrameFromTheFirstArrivesInOrderPastASlowFirstDelivery) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::optional<uint32_t>> stamps;
  FakeVcamDevice::Options options;
  options.onPicture = [&](const std::vector<uint8_t>& picture) {
    const std::optional<FrameStamp::Value> stamp = stampOfPacked(picture, AV_PIX_FMT_YUYV422, 320, 240);
    std::unique_lock<std::mutex> lock(mutex);
    stamps.push_back(stamp ? std::optional<uint32_t>(stamp->frameNumber) : std::nullopt);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  auto system = std::make_shared<FakeVcamSystem>();
  auto device = system->addDevice(options);
  device->setState(2, false);
  std::unique_ptr<CameraDevice> camera = cameraOf(system);
  ASSERT_NE(camera, nullptr);
  vcamphone::SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 240;
  // Slow enough that, under load, no more than the queue's frames pile up behind the held delivery
  // between the check below and the release, nor in the port before the decoder starts.
  settings.fps = 10;
  const std::string sdp = startHeldStream(settings);
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, camera.get()));

  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBudget, [&] { return !stamps.empty(); }));
  }
  // The first delivery is held until two more pictures wait behind it.
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       decoder->handedOffFrames() < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_GE(decoder->handedOffFrames(), 3u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  constexpr size_t kChecked = 12;
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kBudget, [&] { return stamps.size() >= kChecked; }));
  for (size_t i = 0; i < kChecked; ++i) {
    EXPECT_EQ(stamps[i], std::optional<uint32_t>(static_cast<uint32_t>(i))) << "picture " << i;
  }
  EXPECT_EQ(decoder->droppedFrames(), 0u);
  lock.unlock();
  decoder->stop();
}

// A camera that lends its buffers gets every picture written into them, never as packed bytes (converted
// straight in, repacked or scaled between bars), also while the preview takes pictures; the stamp reads in
// each.
TEST_F(StreamDecoder, ACameraThatLendsItsBuffersGetsEveryPictureInThem) {
  struct Case {
    int width;
    int height;
    int format;
    uint32_t fourcc;
  };
  for (const Case& c : {Case{320, 240, AV_PIX_FMT_YUYV422, platform::vcam::kFourccYuy2},
                        Case{320, 240, AV_PIX_FMT_NV12, platform::vcam::kFourccNv12},
                        Case{640, 360, AV_PIX_FMT_YUYV422, platform::vcam::kFourccYuy2}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " + std::to_string(c.format));
    auto system = std::make_shared<FakeVcamSystem>();
    platform::vcam::FakeVcamDevice::Options options;
    options.lendsPictures = true;
    auto device = system->addDevice(options);
    device->setState(2, false);
    device->setAcceptableData(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), c.fourcc);
    std::unique_ptr<CameraDevice> camera = cameraOf(system);
    ASSERT_NE(camera, nullptr);

    const std::string sdp = startStream();
    Owner owner;
    auto decoder = makeDecoder(owner.frameCallback());
    ASSERT_TRUE(decoder->start(sdp.c_str(), c.width, c.height, c.format, camera.get()));
    ASSERT_TRUE(device->waitForFrames(3, kBudget));
    // A preview is due for the first picture and again each time the clock passes its interval: the
    // preview's pictures are the decoder's own, so the camera's still go straight into its buffer.
    m_clock.advance(51ms);
    ASSERT_TRUE(device->waitForFrames(device->frameCount() + 2, kBudget));
    ASSERT_TRUE(owner.waitFor([&] { return owner.m_previews.size() >= 2; }));
    decoder->stop();
    const std::weak_ptr<IpCameraVideoDecoder> stopped = decoder;
    decoder.reset();
    ASSERT_TRUE(waitUntilReleased(stopped));
    EXPECT_EQ(device->lentFrameCount(), device->frameCount());
    EXPECT_TRUE(stampOfPacked(device->lastFrame(), c.format, c.width, c.height).has_value());
    for (const Owner::Preview& preview : owner.previews()) {
      EXPECT_EQ(preview.format, AV_PIX_FMT_YUV420P);
      EXPECT_TRUE(preview.stamp.has_value());
    }
  }
}

// Replayed packets from the phone's own address and port and copies from another address give the camera no
// extra frame: the stamps it gets keep rising, and it never gets more frames than the phone sent. The flood
// writes a line for the first refusal of each kind and none for the rest, and no line shows the key.
TEST_F(StreamDecoder, ReplayedAndForeignPacketsGiveNoExtraFrames) {
  LogCapture log;
  const uint16_t port = HeldStreamPorts::reserve("127.0.0.1", nullptr);
  ASSERT_NE(port, 0);
  const std::string key = randomSrtpKey();
  const std::string sdp = writeOurSdp(port, key);
  ASSERT_FALSE(sdp.empty());
  ReplayingRelay relay(port);
  vcamphone::SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 240;
  m_streamer = std::make_unique<vcamphone::SrtpStreamer>(settings);
  vcamphone::StreamInfo info;
  std::string error;
  ASSERT_TRUE(m_streamer->start("127.0.0.1", relay.port(), key, false, &info, &error)) << error;
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));

  std::optional<uint32_t> last;
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       m_device->frameCount() < 40 && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(m_device->waitForFrames(m_device->frameCount() + 1, kBudget));
    const std::optional<FrameStamp::Value> stamp = stampOfPacked(m_device->lastFrame(), AV_PIX_FMT_YUYV422, 320, 240);
    ASSERT_TRUE(stamp.has_value());
    if (last) {
      EXPECT_GT(stamp->frameNumber, *last);
    }
    last = stamp->frameNumber;
  }
  const size_t delivered = m_device->frameCount();
  ASSERT_GE(delivered, 40u);
  // The phone counts a frame once it has sent it; the camera may have it a moment before.
  EXPECT_LE(delivered, m_streamer->framesSent() + 1);
  EXPECT_GT(relay.replayed(), 100u);
  EXPECT_EQ(log.count("refused a datagram that is not from the phone's address and port"), 1);
  EXPECT_EQ(log.count("refused a replayed or too old packet"), 1);
  for (const LogCapture::Line& line : log.lines()) {
    EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
  }
}

// The consumer changes size and format while the stream runs: the next pictures have the new form, packed
// without row padding, and the stream is not restarted.
TEST_F(StreamDecoder, FormatChangeTakesEffectWithoutRestart) {
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_BGR24, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(2, kBudget));

  struct Target {
    int width, height, format;
    size_t bytes;
  } targets[] = {
      {1920, 1080, AV_PIX_FMT_YUYV422, 4147200},
      {1280, 720, AV_PIX_FMT_BGR24, 2764800},
      // Widths whose rows FFmpeg pads: the camera must still get them back to back.
      {1000, 562, AV_PIX_FMT_NV12, 1000 * 562 * 3 / 2},
      {1000, 562, AV_PIX_FMT_YUYV422, size_t{1000} * 562 * 2},
      {1280, 720, AV_PIX_FMT_YUV420P, 1382400},
      // Odd sides: the chroma covers a whole last pair (321*241 luma, then 322*121 or twice 161*121).
      {321, 241, AV_PIX_FMT_NV12, 116323},
      {321, 241, AV_PIX_FMT_YUV420P, 116323},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height) + " format " +
                 std::to_string(target.format));
    ASSERT_TRUE(decoder->changeParameter(target.width, target.height, target.format, m_camera.get()));
    bool seen = false;
    for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
         !seen && std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(m_device->waitForFrames(m_device->frameCount() + 1, kBudget));
      const std::vector<uint8_t> picture = m_device->lastFrame();
      if (picture.size() == target.bytes) {
        seen = true;
        EXPECT_TRUE(stampOfPacked(picture, target.format, target.width, target.height).has_value());
      }
    }
    EXPECT_TRUE(seen);
  }
  // One start, one run.
  std::vector<IpCameraVideoDecoderState> states;
  for (const Report& report : m_owner.reports()) {
    states.push_back(report.state);
  }
  EXPECT_EQ(states, (std::vector{DECODER_STATE_STARTING, DECODER_STATE_RUNNING}));
  decoder->stop();
  decoder.reset();
}

// A preview that takes long: of the frames that arrive meanwhile only the newest few wait, the older ones
// are dropped (counted), and the next one converted is among those newest, not the one after the slow frame.
TEST_F(StreamDecoder, SlowConsumerSkipsToTheNewestFrames) {
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool holding = true;
  bool held = false;
  auto decoder = makeDecoder(m_owner.frameCallback([&](AVFrame*) {
    std::unique_lock<std::mutex> lock(gateMutex);
    if (holding && !held) {
      held = true;
      gateChanged.notify_all();
      gateChanged.wait(lock, [&] { return !holding; });
    }
  }));
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_BGR24, nullptr));
  decoder->setDecodeForPreview(true);
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, kBudget, [&] { return held; }));
  }
  // Wait on the decoder's own count while the push thread is stuck in the preview.
  const uint64_t before = decoder->droppedFrames();
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       decoder->droppedFrames() < before + 4 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  const uint64_t dropped = decoder->droppedFrames() - before;
  ASSERT_GE(dropped, 4u);
  m_clock.advance(51ms);  // the next frame is due for the preview
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    holding = false;
  }
  gateChanged.notify_all();
  ASSERT_TRUE(m_owner.waitFor([&] { return m_owner.m_previews.size() >= 2; }));
  const std::vector<Owner::Preview> previews = m_owner.previews();
  ASSERT_TRUE(previews[0].stamp && previews[1].stamp);
  // Frames slow+1 .. slow+dropped were dropped; the newest few were waiting when the gate opened.
  EXPECT_GE(previews[1].stamp->frameNumber, previews[0].stamp->frameNumber + dropped + 1);
}

// Nobody takes video and the preview is hidden: nothing is delivered or previewed, the decoder keeps
// running, and pictures come back as soon as the preview wants them.
TEST_F(StreamDecoder, HandsPicturesOnOnlyWhenSomeoneWatches) {
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_BGR24, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(1, kBudget));
  decoder->clearCameraDevice();
  const size_t delivered = m_device->frameCount();
  const size_t previewed = m_owner.previewCount();
  // A second of stream: thirty frames sent, none decoded.
  const uint64_t sent = m_streamer->framesSent();
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       m_streamer->framesSent() < sent + 30 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_EQ(decoder->state(), DECODER_STATE_RUNNING);
  EXPECT_LE(m_device->frameCount(), delivered + 1);  // one may have been on its way
  EXPECT_LE(m_owner.previewCount(), previewed + 1);

  decoder->setDecodeForPreview(true);
  EXPECT_TRUE(previewsReach(m_owner.previewCount() + 3));
  EXPECT_LE(m_device->frameCount(), delivered + 1);
}

// A consumer who arrives in the middle of a GOP: its first picture is the current one, decoded while
// nobody watched, not the stale key frame and not the next one a second later.
TEST_F(StreamDecoder, ALateConsumerGetsTheCurrentPictureAtOnce) {
  vcamphone::SrtpStreamer::Settings settings;
  settings.width = 320;
  settings.height = 240;
  const std::string sdp = startHeldStream(settings);
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, nullptr));
  ASSERT_TRUE(m_owner.reached(DECODER_STATE_RUNNING));
  const uint64_t running = m_streamer->framesSent();
  // The sender makes a key frame every 30 frames: arrive a third into a GOP that began after the decoder
  // ran, however slow its start was.
  uint64_t arrival = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget; std::chrono::steady_clock::now() < deadline;) {
    arrival = m_streamer->framesSent();
    if (arrival - arrival % 30 > running && arrival % 30 >= 8 && arrival % 30 <= 12) {
      break;
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(arrival % 30 >= 8 && arrival % 30 <= 12);
  EXPECT_EQ(m_device->frameCount(), 0u);
  ASSERT_TRUE(decoder->changeParameter(320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(1, kBudget));
  const std::optional<FrameStamp::Value> first = stampOfPacked(m_device->firstFrame(), AV_PIX_FMT_YUYV422, 320, 240);
  ASSERT_TRUE(first.has_value());
  // The frame sent when the consumer came, give or take the one on its way; the next key frame is at
  // least 18 frames later.
  EXPECT_GE(first->frameNumber + 2, arrival);
  EXPECT_LE(first->frameNumber, arrival + 8);
}

// stop ends the stream with the stopped reason once packets flow, and no report or preview follows.
TEST_F(StreamDecoder, StopWhileStreaming) {
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_BGR24, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(2, kBudget));
  // The pause path: the flag alone, callbacks kept, so the end report arrives.
  decoder->setStopped();
  EXPECT_EQ(m_owner.endReason(), END_REASON_STOPPED);
  EXPECT_FALSE(std::filesystem::exists(sdp));

  // stop proper on a second decoder: nothing more is reported and the camera is not touched afterwards.
  const std::string second = startStream();
  Owner owner;
  auto other = makeDecoder(nullptr, false, &owner);
  ASSERT_TRUE(other->start(second.c_str(), 320, 240, AV_PIX_FMT_BGR24, m_camera.get()));
  ASSERT_TRUE(owner.reached(DECODER_STATE_RUNNING));
  ASSERT_TRUE(m_device->waitForFrames(m_device->frameCount() + 2, kBudget));
  other->stop();
  const size_t delivered = m_device->frameCount();
  const size_t reports = owner.reports().size();
  const size_t previews = owner.previewCount();
  std::weak_ptr<IpCameraVideoDecoder> watched = other;
  other.reset();
  // The threads let go of the decoder once the loop has seen the flag.
  EXPECT_TRUE(waitUntilReleased(watched));
  EXPECT_EQ(m_device->frameCount(), delivered);
  EXPECT_EQ(owner.reports().size(), reports);
  EXPECT_EQ(owner.previewCount(), previews);
}

// A sender that goes quiet leaves the read waiting on its time-out; a stop must end that wait at once
// (the decoder's clock stands still here), and the thread must be gone before the plug-in could unload:
// counted until its last use of our code, then joined (the decode thread may hold the decoder last).
TEST_F(StreamDecoder, StopEndsAReadThatWaitsForASilentSender) {
  const std::string sdp = startStream();
  ASSERT_FALSE(sdp.empty());
  const size_t threadsBefore = runningThreadCount();
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(2, kBudget));
  m_streamer->dropSending();
  decoder->setStopped();
  EXPECT_EQ(m_owner.endReason(), END_REASON_STOPPED);
  std::weak_ptr<IpCameraVideoDecoder> watched = decoder;
  decoder.reset();
  EXPECT_TRUE(waitUntilReleased(watched));
  EXPECT_TRUE(LiveThreadCount::waitForNone(kBudget));
  LiveThreadCount::reaper().joinAll();
  EXPECT_EQ(runningThreadCount(), threadsBefore);
}

// A phone that sends its parameter sets only in the announcement: with them in our SDP file its pictures
// reach the camera.
TEST_F(StreamDecoder, OutOfBandParameterSetsGivePictures) {
  const std::string sdp = startOutOfBandStream(true);
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_device->waitForFrames(3, kBudget));
  EXPECT_TRUE(stampOfPacked(m_device->lastFrame(), AV_PIX_FMT_YUYV422, 320, 240).has_value());
}

// The same stream with the built-in parameter sets decodes to nothing: three seconds of the decoder's clock
// of packets without a picture end it with its own reason, not a moment before.
TEST_F(StreamDecoder, AStreamWithoutPicturesEndsWithItsReason) {
  LogCapture log;
  const std::string sdp = startOutOfBandStream(false);
  ASSERT_FALSE(sdp.empty());
  auto decoder = makeDecoder();
  ASSERT_TRUE(decoder->start(sdp.c_str(), 320, 240, AV_PIX_FMT_YUYV422, m_camera.get()));
  ASSERT_TRUE(m_owner.reached(DECODER_STATE_RUNNING));
  // Packets reach the decoder and fail; the bound starts at the first of them.
  const auto failed = [&] { return log.contains("avcodec_send_packet") || log.contains("avcodec_receive_frame"); };
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       !failed() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(failed());
  m_clock.advance(2900ms);
  const uint64_t sent = m_streamer->framesSent();
  for (const auto deadline = std::chrono::steady_clock::now() + kBudget;
       m_streamer->framesSent() < sent + 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(m_owner.endReason(100ms).has_value());
  m_clock.advance(100ms);
  EXPECT_EQ(m_owner.endReason(), END_REASON_STREAM_END);
  EXPECT_TRUE(log.contains("no picture decoded for 3000 ms"));
  EXPECT_EQ(m_device->frameCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(sdp));
}

TEST(StreamDecoderFormats, MaskKnowsH264Once) {
  auto decoder = IpCameraVideoDecoder::create(nullptr, nullptr, false);
  EXPECT_EQ(IpCameraVideoDecoder::supportedMediaFormat() & 1u, 1u);
}

}  // namespace
