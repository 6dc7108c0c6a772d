// Drives the session proxy with a script of arbitrary protocol texts and host events, one per line: the first
// byte picks the event, the rest of the line is its text or number. Lines whose first byte names no event are
// phone A's texts whole. Time is a fake clock that only the script moves, so the 60 s time-out and the 10 s
// heartbeat fire in microseconds, and destroying the proxy never waits for real time.
//
//   A<text> / B<text>   phone A / phone B says the text
//   c / C               the user connects phone A / B
//   d<reason>           the user disconnects
//   u / U, e / E        phone A / B is unpaired, reports a service error
//   p / r               pause / resume
//   g / G               the decoder runs / ends after a pause (the window's status changes)
//   t<seconds>          fake time moves (at most 127 s a step)
//   k                   every camera control of the current session
//   w<text>             the WebRTC answer and a candidate
//   n                   the engine check flips between ready and not ready
//   x                   the proxy is destroyed and made afresh, in the middle of everything
//
// Checks after each script: every session thread has ended with its proxy, and no SDP file is left behind.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ProtocolRtspStartedData.h"
#include "VideoSrcServerProxy.h"
#include "hostcore/HostCore.h"
#include "platform/sys/FakeClock.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;

constexpr const char* kPhone = "phone-A";
constexpr const char* kOtherPhone = "phone-B";

std::atomic<bool> g_engineReady{true};

int acceptSend(void*, const char*, unsigned char, const char*, int) { return 0; }

bool knownName(void*, const char* deviceId, char* name, size_t capacity) {
  // Phone A is known to the host's discovery, phone B is not (the "Unknown device" branch).
  if (std::string_view(deviceId) != kPhone || capacity < 8) {
    return false;
  }
  std::snprintf(name, capacity, "Phone A");
  return true;
}

size_t sdpFilesLeft() {
  std::error_code ignored;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ProtocolRtspStartedData::sdpFolder(), ignored)) {
    count += entry.is_regular_file(ignored) ? 1 : 0;
  }
  return count;
}

std::unique_ptr<VideoSrcServerProxy> makeProxy(platform::FakeClock& clock) {
  // The window's own handling re-enters the proxy from inside a stop report, as a window that stops its engine
  // does. The proxy calls no callback once its destructor has returned, so the pointer needs no clearing.
  auto self = std::make_shared<std::atomic<VideoSrcServerProxy*>>(nullptr);
  auto proxy = std::make_unique<VideoSrcServerProxy>(
      [self](VideoSrcServerStatus status, int) {
        VideoSrcServerProxy* proxy = self->load();
        if (proxy != nullptr && status == VIDEO_SRC_SER_STATUS_STOPPED) {
          proxy->requestDisconnect(0);
          proxy->reqResumeCamera();
        }
      },
      [](ProtocolCameraStatusData*) {}, [](uint64_t, int64_t) {}, [](const char*) { return g_engineReady.load(); },
      clock);
  self->store(proxy.get());
  return proxy;
}

void controlEverything(VideoSrcServerBase& session) {
  session.reqSwitchCamera();
  session.reqSwitchFlash();
  session.reqSwitchMuteUnmute();
  session.reqSwitchSmartFreeze();
  session.reqStartSmartFreezeRecording();
  session.reqStopSmartFreezeRecording();
  session.reqChangeAngle(90);
  session.reqSwitchAngle();
  session.reqChangeZoom(2);
  session.reqChangeBlue(1);
  session.reqChangeSubjectTracking(1, 2, 1);
}

void perform(std::unique_ptr<VideoSrcServerProxy>& proxy, platform::FakeClock& clock, std::string_view line) {
  const char event = line.empty() ? '\0' : line.front();
  const std::string rest(line.empty() ? line : line.substr(1));
  switch (event) {
    case 'A':
      proxy->OnProtocolMsg(kPhone, "192.168.43.1", "192.168.43.100", rest.c_str());
      break;
    case 'B':
      proxy->OnProtocolMsg(kOtherPhone, "192.168.43.2", "192.168.43.100", rest.c_str());
      break;
    case 'c':
      proxy->requestConnect(kPhone, "Phone A");
      break;
    case 'C':
      proxy->requestConnect(kOtherPhone, nullptr);
      break;
    case 'd':
      proxy->requestDisconnect(std::atoi(rest.c_str()));
      break;
    case 'u':
    case 'U':
      proxy->onDevicePairStateChanged(event == 'u' ? kPhone : kOtherPhone, false);
      break;
    case 'e':
    case 'E':
      proxy->onServiceErrorMsg(event == 'e' ? kPhone : kOtherPhone, 7);
      break;
    case 'p':
      proxy->reqPauseCamera();
      break;
    case 'r':
      proxy->reqResumeCamera();
      break;
    case 'g':
    case 'G':
      if (auto session = proxy->videoSrcServer()) {
        const bool running = event == 'g';
        if (session->status() == (running ? VIDEO_SRC_SER_STATUS_STREAM_STARTING : VIDEO_SRC_SER_STATUS_PAUSING)) {
          session->setStatus(running ? VIDEO_SRC_SER_STATUS_STREAMING : VIDEO_SRC_SER_STATUS_PAUSED, 0);
        }
      }
      break;
    case 't':
      clock.advance(std::chrono::seconds(std::abs(std::atoi(rest.c_str())) % 128));
      break;
    case 'k':
      if (auto session = proxy->currentSession()) {
        controlEverything(*session);
      }
      break;
    case 'w':
      if (auto session = proxy->currentSession()) {
        session->sendWebRTCAnswer(rest.c_str());
        session->sendWebRTCICECandidate(rest.c_str());
      }
      break;
    case 'n':
      g_engineReady.store(!g_engineReady.load());
      break;
    case 'x':
      proxy.reset();
      check(clock.waiterCount() == 0, "no session thread outlives its proxy");
      proxy = makeProxy(clock);
      break;
    default:
      proxy->OnProtocolMsg(kPhone, "192.168.43.1", "192.168.43.100", std::string(line).c_str());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HostCoreCallbacks callbacks{};
  callbacks.sendServiceMsg = &acceptSend;
  callbacks.deviceName = &knownName;
  fuzzprocess::setUp("session", callbacks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A script of a few hundred events is plenty; longer ones only slow the search down.
  constexpr size_t kMaxEvents = 256;
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  g_engineReady.store(true);
  platform::FakeClock clock;
  auto proxy = makeProxy(clock);
  size_t events = 0;
  for (size_t begin = 0; begin <= script.size() && events < kMaxEvents; ++events) {
    size_t end = script.find('\n', begin);
    if (end == std::string_view::npos) {
      end = script.size();
    }
    perform(proxy, clock, script.substr(begin, end - begin));
    begin = end + 1;
  }
  proxy.reset();
  check(clock.waiterCount() == 0, "no session thread outlives its proxy");
  check(sdpFilesLeft() == 0, "every SDP file goes with its session");
  return 0;
}
