// The whole road on one machine: a phone that answers the protocol and streams real SRTP H.264, the plug-in
// loaded through its exports by a host, a private PipeWire daemon with the virtual camera, and applications
// that open the camera at two formats, leave it, come back, until the user disconnects.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "BrowserPhone.h"
#include "CameraConsumer.h"
#include "MallocPolicy.h"
#include "PhoneRelay.h"
#include "PluginTestHost.h"
#include "ProtocolRtspStartedData.h"
#include "SharedVirtualCamera.h"
#include "host/HostMessages.h"
#include "support/PipeWireDaemon.h"
#include "support/PipeWireLinker.h"
#include "support/ProcessMemory.h"
#include "support/TestSupport.h"

extern "C" {
#include <glib.h>
#include <libavutil/log.h>
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VC_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VC_E2E_SANITIZED 1
#endif
#endif
#if defined(VC_E2E_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using namespace std::chrono_literals;
using Notification = PluginTestHost::Notification;

constexpr auto kLimit = std::chrono::milliseconds(30s);
#if defined(VC_E2E_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kPhoneId = "e2e-phone";
constexpr const char* kCameraNode = "vcam-virtual-camera";
// The phone's camera is 4:3: a 16:9 camera gets it scaled to full height and pillarboxed.
constexpr int kPhoneWidth = 640;
constexpr int kPhoneHeight = 480;
constexpr int kPauseCamera = 11;
constexpr int kResumeCamera = 12;
constexpr int kStop = 2;
constexpr int kCameraDevices = 3;

std::map<std::string, std::string> threadsOfThisProcess() {
  std::map<std::string, std::string> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return threads;
  }
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id == "." || id == "..") {
      continue;
    }
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), name);
    threads[id] = name;
  }
  ::closedir(tasks);
  return threads;
}

// The threads of this process that were not there before. GStreamer's finished streaming threads linger up
// to half a second in GLib's pool before they end (SetUp lets none stay idle beyond that), and GLib tells
// nobody when they have: so look again, briefly, until none is left or 10 s have passed. GStreamer's system
// clock keeps one thread for the process once a pipeline has used it.
std::map<std::string, std::string> threadsLeftSince(const std::map<std::string, std::string>& before) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::map<std::string, std::string> left;
    for (const auto& [id, name] : threadsOfThisProcess()) {
      if (before.count(id) == 0 && name != "GstSystemClock") {
        left[id] = name;
      }
    }
    if (left.empty() || std::chrono::steady_clock::now() > deadline) {
      return left;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// A sanitizer starts its symbolizer, a process of its own on two pipes, at the first report it reads (also
// one that a suppression then drops) and keeps it to the end: started here, before any count, its pipes are
// never taken for a session's.
void startSanitizerSymbolizer() {
#if defined(VC_E2E_SANITIZED)
  static const bool started = [] {
    char text[128] = {};
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&startSanitizerSymbolizer), "%F", text, sizeof(text));
    return true;
  }();
  (void)started;
#endif
}

// This process's open descriptors with what each one is.
std::map<int, std::string> openDescriptors() {
  startSanitizerSymbolizer();
  std::map<int, std::string> open;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(fds)) {
        continue;
      }
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
      open[std::atoi(entry->d_name)] = length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
    }
    ::closedir(fds);
  }
  return open;
}

// The descriptors open now that were not in `before`. A closed connection's sockets and wake-up pipes are
// closed on its own loop thread as it ends: look again, briefly, until none is left or 10 s have passed.
std::map<int, std::string> descriptorsLeftSince(const std::map<int, std::string>& before) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::map<int, std::string> left;
    for (const auto& [fd, target] : openDescriptors()) {
      const auto found = before.find(fd);
      if (found == before.end() || found->second != target) {
        left[fd] = target;
      }
    }
    if (left.empty() || std::chrono::steady_clock::now() > deadline) {
      return left;
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') {
        files.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return files;
}

std::vector<std::string> sdpFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sdp") == 0) {
        files.push_back(name);
      }
    }
    ::closedir(dir);
  }
  return files;
}

std::vector<uintptr_t> connectionStates(const std::vector<Notification>& notifications) {
  std::vector<uintptr_t> states;
  for (const Notification& n : notifications) {
    if (n.message == HostNotify::kConnectionState) {
      states.push_back(n.second);
    }
  }
  return states;
}

// The host heard that the connection ended for a reason (1052 with 774: the stream could not go on).
bool endedForAReason(const std::vector<Notification>& notifications) {
  return std::any_of(notifications.begin(), notifications.end(), [](const Notification& n) {
    return n.message == HostNotify::kConnectionEnded && n.second == 774;
  });
}

bool hasState(const std::vector<Notification>& notifications, uintptr_t state) {
  const std::vector<uintptr_t> states = connectionStates(notifications);
  return std::find(states.begin(), states.end(), state) != states.end();
}

// The pictures of one stream (stamped at or after `sinceUs`): their frame numbers never go back, and there
// are enough of them to show that frames flow.
void expectStampsCountUp(const CameraConsumer& consumer, uint64_t sinceUs, size_t atLeast) {
  std::set<uint32_t> distinct;
  std::optional<uint32_t> previous;
  for (const CameraConsumer::Picture& picture : consumer.pictures()) {
    if (!picture.stamp || picture.stamp->sendTimeUs < sinceUs) {
      continue;
    }
    if (previous) {
      EXPECT_GE(picture.stamp->frameNumber, *previous) << "a frame came out of order";
    }
    previous = picture.stamp->frameNumber;
    distinct.insert(picture.stamp->frameNumber);
  }
  EXPECT_GE(distinct.size(), atLeast) << consumer.summary().dump();
}

// Where the converter puts the phone's 4:3 picture in a 16:9 camera: full height, centred, black bars left
// and right. The stamp's guard row (white, the picture's full width) shows the picture's edges.
void expectPillarboxed(const CameraConsumer& consumer, uint32_t width, uint32_t height) {
  const CameraConsumer::Picture* last = nullptr;
  for (const CameraConsumer::Picture& picture : consumer.pictures()) {
    if (picture.stamp) {
      last = &picture;
    }
  }
  ASSERT_NE(last, nullptr) << "no stamped picture: " << consumer.summary().dump();
  const uint32_t pictureWidth = height * kPhoneWidth / kPhoneHeight;
  const uint32_t left = (width - pictureWidth) / 2;
  const uint32_t guardRow = pictureWidth / 64 / 2;
  const uint32_t margin = pictureWidth / 64;
  for (uint32_t x = margin; x + margin < pictureWidth; x += margin) {
    EXPECT_GT(consumer.luma(*last, left + x, guardRow), 180) << "picture column " << x;
  }
  for (uint32_t y : {guardRow, height / 2, height - 2}) {
    for (uint32_t x = 0; x + 4 < left; x += 8) {
      EXPECT_LT(consumer.luma(*last, x, y), 40) << "left bar at " << x << "," << y;
      EXPECT_LT(consumer.luma(*last, width - 1 - x, y), 40) << "right bar at " << width - 1 - x << "," << y;
    }
  }
}

// One APPDATA for the program, set before main: setenv races with any thread that reads the environment,
// and GLib's pooled threads of an earlier test may still be there when the next test starts.
const TempDir& appData() {
  static const TempDir dir;
  return dir;
}
// Before main, while this is the only thread.
// NOLINTNEXTLINE(concurrency-mt-unsafe)
const bool g_appDataSet = setenv("APPDATA", appData().path().c_str(), 1) == 0;
// This program is the plug-in's host, and keeps malloc as the reference host does.
const bool g_mallocPinned = vcamhost::MallocPolicy::pinThresholds();

enum class Transport { Srtp, WebRtc };

// The phone at the far end of the relay, as every test here has it: H.264 over the transport asked for,
// its 4:3 camera (or a browser playing its media side), its texts to the host as the phone's.
std::unique_ptr<PhoneRelay> startPhone(PluginTestHost& host, bool webrtc, BrowserPhone* browser = nullptr) {
  vcamphone::PhoneSession::Options phoneOptions;
  phoneOptions.codec = "h264";
  phoneOptions.webrtc = webrtc;
  vcamphone::SrtpStreamer::Settings stream;
  stream.width = kPhoneWidth;
  stream.height = kPhoneHeight;
  return std::make_unique<PhoneRelay>(
      phoneOptions, stream, [&host](const std::string& text) { host.deliverFromPhone(kPhoneId, text); }, browser);
}

// Prints the plug-in's log when the test has failed by the end of the scope.
class PluginLogOnFailure {
 public:
  explicit PluginLogOnFailure(PluginTestHost& host) : m_host(host) {}
  PluginLogOnFailure(const PluginLogOnFailure&) = delete;
  PluginLogOnFailure& operator=(const PluginLogOnFailure&) = delete;
  ~PluginLogOnFailure() {
    if (testing::Test::HasFailure()) {
      for (const std::string& line : m_host.logLines()) {
        std::fprintf(stderr, "plug-in: %s\n", line.c_str());
      }
    }
  }

 private:
  PluginTestHost& m_host;
};

class EndToEnd : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    // The probe of the stream meets the SDP file's fixed parameter sets first and complains; not ours to show.
    av_log_set_level(AV_LOG_FATAL);
    std::string error;
    m_daemon = PipeWireDaemon::start(&error);
    ASSERT_TRUE(m_daemon) << error;
    m_linker = PipeWireLinker::connect(&error);
    ASSERT_TRUE(m_linker) << error;
    // GStreamer's streaming threads come from GLib's shared pool, which keeps finished ones idle for reuse:
    // let them end once their pool lets them go, so that a thread left after a session is one that runs.
    g_thread_pool_set_max_unused_threads(0);
    // The camera node lives as long as the process: made before the threads are counted.
    m_camera = vcam::SharedVirtualCamera::acquire(&error);
    ASSERT_TRUE(m_camera) << error;
  }

  std::unique_ptr<CameraConsumer> consume(const CameraConsumer::Request& request) {
    std::string error;
    auto consumer = CameraConsumer::attach(*m_daemon, *m_linker, kCameraNode, request, &error);
    EXPECT_TRUE(consumer) << error;
    return consumer;
  }

  std::unique_ptr<PipeWireDaemon> m_daemon;
  std::unique_ptr<PipeWireLinker> m_linker;
  std::shared_ptr<vcam::VirtualCameraNode> m_camera;
};

TEST_P(EndToEnd, ConnectStreamPauseResumeAndDisconnect) {
  const bool webrtc = GetParam() == Transport::WebRtc;
  const std::map<std::string, std::string> threadsBefore = threadsOfThisProcess();
  const std::string sdpFolder = ProtocolRtspStartedData::sdpFolder();
  std::string error;
  {
    std::unique_ptr<PhoneRelay> phone;
    PluginTestHost host(1152, 648, [&](const std::string& deviceId, const std::string& text) {
      EXPECT_EQ(deviceId, kPhoneId);
      phone->fromPlugin(text);
    });
    phone = startPhone(host, webrtc);
    ASSERT_TRUE(host.startPlugin(&error)) << error;
    const PluginLogOnFailure logOnFailure{host};

    // The user's connect: handshake, stream request, the phone's SRTP stream with a fresh key, decoding.
    ASSERT_EQ(host.send(HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(kPhoneId),
                        reinterpret_cast<intptr_t>("E2E Phone")),
              0);
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::streamStarted("start"), 1, kLimit));
    ASSERT_TRUE(host.waitForNotifications([](const auto& n) { return hasState(n, 0x10103); }, kLimit));
    // The decoder runs: the window asks for the camera list and status.
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kCameraDevices), 1, kLimit));
    const uint64_t firstStreamUs = phone->events().front().atUs;

    for (const CameraConsumer::Request& request :
         {CameraConsumer::Request{"e2e-yuy2", CaptureFormat::Yuy2, 1280, 720, 30},
          CameraConsumer::Request{"e2e-nv12", CaptureFormat::Nv12, 640, 360, 30}}) {
      SCOPED_TRACE(request.nodeName);
      auto consumer = consume(request);
      ASSERT_TRUE(consumer);
      ASSERT_TRUE(consumer->finish(kLimit, &error)) << error;
      EXPECT_EQ(consumer->summary().getString("format"), captureFormatName(request.format));
      EXPECT_EQ(consumer->summary().getInt("width"), request.width);
      EXPECT_EQ(consumer->summary().getInt("height"), request.height);
      expectStampsCountUp(*consumer, firstStreamUs, 10);
      expectPillarboxed(*consumer, request.width, request.height);
    }

    // Nobody takes video and the window is minimised: the phone is asked to pause.
    host.send(HostMessage::kShowMin);
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kPauseCamera), 1, kLimit));

    // An application opens the camera again: the phone resumes on a new port and frames flow again.
    auto returning = consume({"e2e-return", CaptureFormat::Nv12, 640, 360, 90});
    ASSERT_TRUE(returning);
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::streamStarted("resume"), 1, kLimit));
    ASSERT_TRUE(returning->finish(kLimit, &error)) << error;
    uint64_t resumedUs = 0;
    std::vector<int64_t> ports;
    for (const PhoneRelay::Event& event : phone->events()) {
      if (PhoneRelay::received(kResumeCamera)(event.body)) {
        resumedUs = event.atUs;
      }
      if (event.body.getString("stream") == "started") {
        ports.push_back(event.body.getInt("port").value_or(0));
      }
    }
    if (!webrtc) {
      ASSERT_EQ(ports.size(), 2u);
      EXPECT_GT(ports[1], 0);
      EXPECT_NE(ports[1], ports[0]);
    }
    expectStampsCountUp(*returning, resumedUs, 20);
    // The capture's rate counts from the phone's first picture: every stamped frame is in it, the
    // camera's idle frames before the first one are not.
    const vclink::JsonValue& summary = returning->summary();
    const int64_t pictureFrames = summary.getInt("picture_frames").value_or(-1);
    EXPECT_GE(pictureFrames, summary.getInt("stamped").value_or(0)) << summary.dump();
    EXPECT_LE(pictureFrames, summary.getInt("frames").value_or(0)) << summary.dump();
    ASSERT_NE(summary.find("picture_fps"), nullptr) << summary.dump();
    EXPECT_GT(summary.find("picture_fps")->asDouble(), 0) << summary.dump();
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kCameraDevices), 2, kLimit));

    // The user's disconnect: Stop to the phone, the host hears "disconnected" of a user's session.
    host.send(HostMessage::kDisconnectCamera, reinterpret_cast<uintptr_t>(kPhoneId), 3);
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kStop), 1, kLimit));
    ASSERT_TRUE(host.waitForNotifications([](const auto& n) { return hasState(n, 0x10003); }, kLimit));
    host.stopPlugin();

    // Connecting, connected, streaming, disconnected; the pause and resume told the host nothing, and a
    // user's disconnect has no reason.
    const std::vector<Notification> notifications = host.notifications();
    EXPECT_EQ(connectionStates(notifications), (std::vector<uintptr_t>{0x10203, 0x10203, 0x10103, 0x10003}));
    for (const Notification& n : notifications) {
      EXPECT_NE(n.message, HostNotify::kConnectionEnded) << "reason " << n.second;
      if (n.message == HostNotify::kConnectionState) {
        EXPECT_EQ(n.deviceId, kPhoneId);
      }
    }
    EXPECT_TRUE(sdpFilesIn(sdpFolder).empty()) << sdpFilesIn(sdpFolder).front();
    phone.reset();
  }
  // Every thread of the plug-in, the phone and the host has been joined.
  for (const auto& [id, name] : threadsLeftSince(threadsBefore)) {
    EXPECT_TRUE(false) << "thread left: " << id << " " << name;
  }
}

// Connect, stream, disconnect, twenty times over WebRTC against one host: every session leaves nothing behind
// (threads, descriptors, files) and resident memory stays level once the first sessions have warmed up.
TEST_F(EndToEnd, WebRtcSessionsInARowLeaveNothingBehind) {
  constexpr int kSessions = 24;
  constexpr int kWarmUp = 6;
  // A session that keeps a quarter of one 1280x720 picture is caught; the slopes here stay well below.
  constexpr double kLeakKibPerSession = 256;
  const std::map<std::string, std::string> threadsAtStart = threadsOfThisProcess();
  std::string error;
  {
    std::unique_ptr<PhoneRelay> phone;
    PluginTestHost host(1152, 648, [&](const std::string&, const std::string& text) { phone->fromPlugin(text); });
    phone = startPhone(host, true);
    ASSERT_TRUE(host.startPlugin(&error)) << error;
    const PluginLogOnFailure logOnFailure{host};

    size_t warmThreads = 0;
    std::map<int, std::string> warmDescriptors;
    // From the end of the warm-up on, once a session: a slope over many sessions, not two end points that
    // one session's timing moves.
    std::vector<long> resident;
    std::vector<long> heapInUse;
    ProcessMemory::Figures warm;
    for (int session = 1; session <= kSessions; ++session) {
      SCOPED_TRACE(session);
      ASSERT_EQ(host.send(HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(kPhoneId),
                          reinterpret_cast<intptr_t>("E2E Phone")),
                0);
      // ICE connected: the window asks for the camera list.
      ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kCameraDevices), session, kLimit));
      host.send(HostMessage::kDisconnectCamera, reinterpret_cast<uintptr_t>(kPhoneId), 3);
      ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kStop), session, kLimit));
      ASSERT_TRUE(host.waitForNotifications(
          [&](const auto& n) {
            const std::vector<uintptr_t> states = connectionStates(n);
            return std::count(states.begin(), states.end(), 0x10003) == session;
          },
          kLimit));
      if (session == kWarmUp) {
        // Once the warm-up's streaming threads have ended; the engine of the last connection stays until the next.
        threadsLeftSince(threadsAtStart);
        warmThreads = threadsOfThisProcess().size();
        warmDescriptors = openDescriptors();
      }
      if (session >= kWarmUp) {
        // Measured once the session's threads have ended, and with them its pipelines and pictures.
        const auto settled = std::chrono::steady_clock::now() + 10s;
        while (threadsOfThisProcess().size() > warmThreads && std::chrono::steady_clock::now() < settled) {
          std::this_thread::sleep_for(50ms);
        }
        const ProcessMemory::Figures figures = ProcessMemory::now();
        resident.push_back(figures.residentKib);
        heapInUse.push_back(figures.heapInUseKib);
        if (session == kWarmUp) {
          warm = figures;
        }
      }
    }
    threadsLeftSince(threadsAtStart);
    const size_t lastThreads = threadsOfThisProcess().size();
    const ProcessMemory::Figures last = ProcessMemory::now();
    const double residentSlope = ProcessMemory::slope(resident);
    const double heapSlope = ProcessMemory::slope(heapInUse);
    std::printf(
        "webrtc sessions in a row: %d; after session %d -> %d: threads %zu -> %zu, descriptors %zu -> %zu\n"
        "  resident %ld -> %ld KiB (%+.0f KiB a session), heap in use %ld -> %ld KiB (%+.0f KiB a session)\n"
        "  malloc after session %d: %s\n  malloc after session %d: %s\n",
        kSessions, kWarmUp, kSessions, warmThreads, lastThreads, warmDescriptors.size(), openDescriptors().size(),
        warm.residentKib, last.residentKib, residentSlope, warm.heapInUseKib, last.heapInUseKib, heapSlope, kWarmUp,
        ProcessMemory::describe(warm).c_str(), kSessions, ProcessMemory::describe(last).c_str());
    EXPECT_EQ(lastThreads, warmThreads);
    for (const auto& [fd, target] : descriptorsLeftSince(warmDescriptors)) {
      EXPECT_TRUE(false) << "descriptor left: " << fd << " " << target;
    }
    // Level after the warm-up. The sanitizers bring allocators of their own that malloc's settings do not
    // reach (AddressSanitizer holds freed memory back on purpose, ThreadSanitizer keeps shadow memory), so
    // neither figure says anything about leaks there (LeakSanitizer does).
    if (!kSanitized) {
      EXPECT_LT(heapSlope, kLeakKibPerSession) << "heap in use grows with every session";
      EXPECT_LT(residentSlope, kLeakKibPerSession) << "resident memory grows with every session";
    }
    EXPECT_TRUE(filesIn(appData().path() + "/Ombrix/logs").empty());
    EXPECT_TRUE(sdpFilesIn(ProtocolRtspStartedData::sdpFolder()).empty());
    for (const Notification& n : host.notifications()) {
      EXPECT_NE(n.message, HostNotify::kConnectionEnded) << "reason " << n.second;
    }
    host.stopPlugin();
    phone.reset();
  }
  for (const auto& [id, name] : threadsLeftSince(threadsAtStart)) {
    EXPECT_TRUE(false) << "thread left: " << id << " " << name;
  }
}

// The phone's link drops while it streams over WebRTC: the host reports the lost device, the phone's side of
// the connection is gone, and the plug-in ends the session within seconds, telling the host why.
TEST_F(EndToEnd, WebRtcLinkDropEndsTheSessionWithAReason) {
  const std::map<std::string, std::string> threadsBefore = threadsOfThisProcess();
  std::string error;
  {
    std::unique_ptr<PhoneRelay> phone;
    std::mutex phoneMutex;  // the plug-in's threads send while the phone goes
    PluginTestHost host(1152, 648, [&](const std::string&, const std::string& text) {
      std::lock_guard<std::mutex> lock(phoneMutex);
      if (phone) {
        phone->fromPlugin(text);
      }
    });
    phone = startPhone(host, true);
    ASSERT_TRUE(host.startPlugin(&error)) << error;
    ASSERT_EQ(host.send(HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(kPhoneId),
                        reinterpret_cast<intptr_t>("E2E Phone")),
              0);
    ASSERT_TRUE(phone->waitForEvents(PhoneRelay::received(kCameraDevices), 1, kLimit));

    const auto dropped = std::chrono::steady_clock::now();
    {
      std::unique_ptr<PhoneRelay> gone;
      {
        std::lock_guard<std::mutex> lock(phoneMutex);
        gone = std::move(phone);
      }
    }
    host.send(HostMessage::kServiceError, reinterpret_cast<uintptr_t>(kPhoneId), 1);
    // Disconnected, then the reason.
    ASSERT_TRUE(
        host.waitForNotifications([](const auto& n) { return hasState(n, 0x10003) && endedForAReason(n); }, kLimit));
    const auto ended =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
    std::printf("webrtc link drop: session ended %lld ms after the phone went\n",
                static_cast<long long>(ended.count()));
    EXPECT_LT(ended, 12s);
    host.stopPlugin();
  }
  for (const auto& [id, name] : threadsLeftSince(threadsBefore)) {
    EXPECT_TRUE(false) << "thread left: " << id << " " << name;
  }
}

// Interop with a browser's WebRTC stack, which is what real phones run: headless Chromium with its fake
// camera plays the phone's media side through the page of a small phone-link driver (BrowserPhone). Each
// codec it can be made to send reaches an application as moving pictures; one we cannot decode (AV1) ends
// the session with a reason instead of stalling.
TEST_F(EndToEnd, ChromiumSendsTheCameraInEveryCodecWeDecode) {
  struct Case {
    const char* codec;
    bool decodable;
  };
  for (const Case& c : {Case{"VP8", true}, Case{"H264", true}, Case{"VP9", true}, Case{"AV1", false}}) {
    SCOPED_TRACE(c.codec);
    std::string error;
    BrowserPhone browser;
    ASSERT_NE(browser.port(), 0);
    std::unique_ptr<PhoneRelay> phone;
    PluginTestHost host(1152, 648, [&](const std::string&, const std::string& text) { phone->fromPlugin(text); });
    phone = startPhone(host, true, &browser);
    ASSERT_TRUE(host.startPlugin(&error)) << error;
    const PluginLogOnFailure logOnFailure{host};

    TempDir profile;
    ChildProcess::Options chromium;
    chromium.argv = {"chromium",
                     "--headless=new",
                     "--use-fake-device-for-media-stream=fps=30",
                     "--use-fake-ui-for-media-stream",
                     "--allow-loopback-in-peer-connection",
                     "--user-data-dir=" + profile.path(),
                     "--no-first-run",
                     "--no-default-browser-check",
                     "--disable-gpu",
                     browser.pageUrl(std::string("codec=") + c.codec)};
    if (::geteuid() == 0) {
      chromium.argv.insert(chromium.argv.begin() + 1, "--no-sandbox");  // its sandbox refuses root
    }
    chromium.stderrPath = profile.path() + "/chromium.log";
    std::unique_ptr<CameraConsumer> consumer;
    if (c.decodable) {
      consumer = consume({std::string("e2e-chromium-") + c.codec, CaptureFormat::Yuy2, 1280, 720, 90});
      ASSERT_TRUE(consumer);
    }
    const std::unique_ptr<ChildProcess> browserProcess = ChildProcess::spawn(chromium, &error);
    ASSERT_TRUE(browserProcess) << error;
    ASSERT_EQ(host.send(HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(kPhoneId),
                        reinterpret_cast<intptr_t>("E2E Phone")),
              0);
    if (c.decodable) {
      ASSERT_TRUE(consumer->finish(kLimit, &error)) << error << "; page: " << browser.pageState();
      // Moving pictures, not the camera's placeholder: most of them differ from the one before.
      size_t changes = 0;
      const std::vector<CameraConsumer::Picture>& pictures = consumer->pictures();
      for (size_t i = 1; i < pictures.size(); ++i) {
        changes += pictures[i].bytes != pictures[i - 1].bytes ? 1 : 0;
      }
      EXPECT_GE(changes, 30u) << consumer->summary().dump() << "; page: " << browser.pageState();
      EXPECT_EQ(browser.pageState(), "connection connected");
    } else {
      // The library refuses the offer's only video codec: the phone is stopped and the host hears why.
      EXPECT_TRUE(
          host.waitForNotifications([](const auto& n) { return hasState(n, 0x10003) && endedForAReason(n); }, kLimit))
          << "page: " << browser.pageState();
      EXPECT_TRUE(phone->waitForEvents(PhoneRelay::received(kStop), 1, kLimit));
    }
    host.stopPlugin();
    phone.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd, testing::Values(Transport::Srtp, Transport::WebRtc),
                         [](const testing::TestParamInfo<Transport>& info) {
                           return std::string(info.param == Transport::Srtp ? "Srtp" : "WebRtc");
                         });

}  // namespace
