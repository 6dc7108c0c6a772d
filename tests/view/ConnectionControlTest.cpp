// The window's connection side with its real session proxy and sessions: host messages go in through the
// window's message map, the phone's texts as the host delivers them (0x419), what the plug-in sends to the
// phone comes out through the host services' transport, and what it tells the host is recorded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IpCameraEngine.h"
#include "NimbraWrapper.h"
#include "PluginHostContext.h"
#include "VideoSrcServerProxy.h"
#include "ViewFixture.h"
#include "host/HostMessages.h"
#include "json/CJSonObject.h"
#include "platform/sys/PrivateFiles.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "session/ScriptedPhone.h"
#include "support/FakeHost.h"
#include "support/FakeNimbraLibrary.h"

namespace {

using platform::vcam::FakeVcamDevice;
using platform::vcam::FakeVcamSystem;

constexpr const char* kPhoneA = "phone-A";
constexpr const char* kPhoneB = "phone-B";

struct Note {
  uintptr_t message;
  std::string deviceId;  // 1042 only
  uintptr_t second;
  bool operator==(const Note&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Note& note) {
  return out << "{" << note.message << " " << note.deviceId << " 0x" << std::hex << note.second << std::dec << "}";
}
Note state(const char* deviceId, uintptr_t value) { return Note{HostNotify::kConnectionState, deviceId, value}; }
Note ended(uintptr_t reason) { return Note{HostNotify::kConnectionEnded, "0", reason}; }

std::mutex g_notesMutex;
std::vector<Note> g_notes;

intptr_t recordNote(uintptr_t /*target*/, uintptr_t message, uintptr_t first, uintptr_t second) {
  Note note{message, "", second};
  if (message == HostNotify::kConnectionState && first != 0) {
    note.deviceId = reinterpret_cast<const char*>(first);
  } else if (message != HostNotify::kConnectionState) {
    note.deviceId = std::to_string(first);
  }
  std::lock_guard<std::mutex> guard(g_notesMutex);
  g_notes.push_back(note);
  return 0;
}

// One text the plug-in sent, as "<device letter> <command code>".
std::string sentCommand(const FakeHost::Sent& sent) {
  CJSonObject command;
  int32_t cmd = -1;
  if (command.Parse(sent.text)) {
    command.Get("cmd", cmd);
  }
  return std::string(sent.deviceId == kPhoneA ? "A " : sent.deviceId == kPhoneB ? "B " : "? ") + std::to_string(cmd);
}

std::string announcement(int32_t port) {
  return R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"mediaFormat":1,"key":")" + wire::kTestKey + R"("}})";
}
const std::string kWebRtcAnnouncement = R"({"ver":"1","cmd":1,"data":{"isWebRTC":1,"webRTCData":"v=0 offer"}})";

class ConnectionControl : public ViewFixture {
 public:
  void SetUp() override {
    ViewFixture::SetUp();
    m_host = std::make_unique<FakeHost>();
    m_sentTaken = 0;
    m_devices = std::make_shared<FakeVcamSystem>();
    m_previousDevices = platform::vcam::setDeviceSystem(m_devices);
    FakeVcamDevice::Options camera;
    camera.name = "virtual camera";
    camera.version = 2;
    m_camera = m_devices->addDevice(camera);
    setHostContext(std::make_unique<PluginHostContext>(std::array<void*, 7>{
        reinterpret_cast<void*>(&recordNote), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
    {
      std::lock_guard<std::mutex> guard(g_notesMutex);
      g_notes.clear();
    }
    m_rtc = std::make_unique<FakeNimbraLibrary>();
    makeView(1152, 648, platform::SteadyClock::instance(),
             [this](platform::WindowHandle window, WebRtcSession::AnswerCallback onAnswer,
                    WebRtcSession::CandidateCallback onCandidate, WebRtcSession::StateCallback onState) {
               return std::make_unique<NimbraWrapper>(window, std::move(onAnswer), std::move(onCandidate),
                                                      std::move(onState),
                                                      NimbraWrapper::Environment{m_rtc->table(), nullptr});
             });
  }

  void TearDown() override {
    ViewFixture::TearDown();
    m_host.reset();
    setHostContext(nullptr);
    platform::vcam::setDeviceSystem(m_previousDevices);
  }

  intptr_t hostMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return m_windows->sendMessage(m_view->window(), message, wParam, lParam);
  }
  intptr_t hostMessage(uint32_t message, const char* wParam, intptr_t lParam) {
    return hostMessage(message, reinterpret_cast<uintptr_t>(wParam), lParam);
  }
  intptr_t hostMessage(uint32_t message, const char* wParam, const char* lParam) {
    return hostMessage(message, reinterpret_cast<uintptr_t>(wParam), reinterpret_cast<intptr_t>(lParam));
  }
  intptr_t phoneSays(const std::string& text, const char* deviceId = kPhoneA) {
    const std::string info =
        std::string(R"({"deviceId":")") + deviceId + R"(","remoteIp":"192.168.43.1","localIp":"192.168.43.100"})";
    return hostMessage(HostMessage::kProtocolMessage, info.c_str(), text.c_str());
  }

  VideoSrcServerProxy& proxy() { return m_view->videoSrcServerProxy(); }
  std::shared_ptr<VideoSrcServerV1> session() { return proxy().videoSrcServer(); }

  // Everything sent and told since the last take, heartbeats left out.
  std::vector<std::string> takeSent() {
    std::vector<std::string> fresh;
    const std::vector<FakeHost::Sent> all = m_host->sent();
    for (size_t i = m_sentTaken; i < all.size(); ++i) {
      if (all[i].text != ScriptedPhone::kHeartbeat) {
        fresh.push_back(sentCommand(all[i]));
      }
    }
    m_sentTaken = all.size();
    return fresh;
  }
  std::vector<Note> takeNotes() {
    std::lock_guard<std::mutex> guard(g_notesMutex);
    std::vector<Note> fresh;
    fresh.swap(g_notes);
    return fresh;
  }
  void forget() {
    takeSent();
    takeNotes();
  }

  // A phone-opened session waiting for the stream (status 3), or the user's handshake waiting (status 1).
  void phoneOpens() {
    phoneSays(wire::kPhoneOpens);
    ASSERT_TRUE(session());
    forget();
  }
  void userConnects() {
    ASSERT_EQ(hostMessage(HostMessage::kConnectAction, kPhoneA, "Phone A"), 0);
    forget();
  }
  // A phone-opened session put in `status` without side effects.
  void sessionIn(VideoSrcServerStatus status) {
    phoneOpens();
    session()->setInitialStatus(status);
  }

  TempDir m_appData;
  ScopedEnv m_appDataEnv{"APPDATA", m_appData.path().c_str()};
  // Made again for each case: the view's threads log and send through it.
  std::unique_ptr<FakeHost> m_host;
  std::shared_ptr<FakeVcamSystem> m_devices;
  std::shared_ptr<platform::vcam::DeviceSystem> m_previousDevices;
  std::shared_ptr<FakeVcamDevice> m_camera;
  // The view's WebRTC sessions run over this scripted library.
  std::unique_ptr<FakeNimbraLibrary> m_rtc;
  size_t m_sentTaken = 0;
};

TEST_F(ConnectionControl, HostMessagesReachTheSessions) {
  const std::string kInfo = R"({"deviceId":"phone-A","remoteIp":"192.168.43.1","localIp":"192.168.43.100"})";
  const std::string kInfoWithoutId = R"({"remoteIp":"192.168.43.1","localIp":"192.168.43.100"})";
  const std::string kInfoNumericId = R"({"deviceId":7,"remoteIp":"192.168.43.1"})";
  const std::string kInfoNotJson = R"({"deviceId":"phone-A")";
  struct Case {
    const char* name;
    std::function<void(ConnectionControl&)> before;
    std::function<intptr_t(ConnectionControl&)> message;
    intptr_t result;
    std::vector<std::string> sent;
    std::vector<Note> notes;
  };
  const auto none = [](ConnectionControl&) {};
  const auto waiting = [](ConnectionControl& t) { t.userConnects(); };
  const auto connected = [](ConnectionControl& t) { t.phoneOpens(); };
  const auto protocol = [](const std::string* info) {
    return [info](ConnectionControl& t) {
      return t.hostMessage(HostMessage::kProtocolMessage, info != nullptr ? info->c_str() : nullptr,
                           wire::kPhoneOpens.c_str());
    };
  };
  const Case cases[] = {
      {"connect",
       none,
       [](auto& t) { return t.hostMessage(HostMessage::kConnectAction, kPhoneA, "Phone A"); },
       0,
       {"A 0"},
       {state(kPhoneA, 0x10203)}},
      {"connect while connecting",
       waiting,
       [](auto& t) { return t.hostMessage(HostMessage::kConnectAction, kPhoneB, "Phone B"); },
       -1,
       {},
       {}},
      {"disconnect while connecting",
       waiting,
       [](auto& t) { return t.hostMessage(HostMessage::kDisconnectCamera, kPhoneA, 3); },
       0,
       {"A 2"},
       {state(kPhoneA, 0x10003)}},
      {"disconnect of the phone's session",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kDisconnectCamera, kPhoneA, 3); },
       0,
       {"A 2"},
       {state(kPhoneA, 0x003)}},
      {"hibernation",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kSystemHibernate); },
       0,
       {"A 2"},
       {state(kPhoneA, 0x003)}},
      {"unpairing the phone",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kDevicePairState, kPhoneA, intptr_t{0}); },
       0,
       {"A 2"},
       {state(kPhoneA, 0x003)}},
      {"unpairing another phone",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kDevicePairState, kPhoneB, intptr_t{0}); },
       0,
       {},
       {}},
      {"pairing the phone",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kDevicePairState, kPhoneA, intptr_t{1}); },
       0,
       {},
       {}},
      // A service error while setting up ends the session as a local failure, without a Stop.
      {"service error while connected",
       connected,
       [](auto& t) { return t.hostMessage(HostMessage::kServiceError, kPhoneA, 7); },
       0,
       {},
       {state(kPhoneA, 0x003), ended(769)}},
      {"service error before any connection",
       none,
       [](auto& t) { return t.hostMessage(HostMessage::kServiceError, kPhoneA, 7); },
       0,
       {},
       {}},
      {"phone opens", none, protocol(&kInfo), 0, {"A 0"}, {state(kPhoneA, 0x203)}},
      {"info without a device id", none, protocol(&kInfoWithoutId), 0, {}, {}},
      {"info with a numeric device id", none, protocol(&kInfoNumericId), 0, {}, {}},
      {"info that is no JSON", none, protocol(&kInfoNotJson), 0, {}, {}},
      {"no info", none, protocol(nullptr), 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.before(*this);
    EXPECT_EQ(c.message(*this), c.result);
    EXPECT_EQ(takeSent(), c.sent);
    EXPECT_EQ(takeNotes(), c.notes);
  }
}

TEST_F(ConnectionControl, PhoneTextsAreRoutedByTheInfoText) {
  // The phone opens: it is answered with our port and the host hears of a connection the user did not make.
  phoneSays(wire::kPhoneOpens);
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->remoteAddress(), "192.168.43.1");
  EXPECT_EQ(session()->localAddress(), "192.168.43.100");
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 0"}));
  EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x203)}));
  // Another phone is refused; a text without a device id never reaches a session.
  phoneSays(R"({"ver":"1","cmd":5})", kPhoneB);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"B 65535"}));
  hostMessage(HostMessage::kProtocolMessage, R"({"remoteIp":"192.168.43.1"})", R"({"ver":"1","cmd":2})");
  EXPECT_TRUE(m_host->logContains("onProtocolMsg invalid parameter.."));
  EXPECT_TRUE(takeSent().empty());
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_CONNECTED);
}

TEST_F(ConnectionControl, ConnectionStatesAsTheHostSeesThem) {
  struct Case {
    const char* name;
    bool byUser;
    std::vector<Note> notes;
  };
  for (const Case& c :
       {Case{"the user's connect",
             true,
             {state(kPhoneA, 0x10203), state(kPhoneA, 0x10203), state(kPhoneA, 0x10103), state(kPhoneA, 0x10003)}},
        Case{"the phone's connect", false, {state(kPhoneA, 0x203), state(kPhoneA, 0x103), state(kPhoneA, 0x003)}}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.byUser) {
      hostMessage(HostMessage::kConnectAction, kPhoneA, "Phone A");
      phoneSays(wire::kPhoneAnswer);
    } else {
      phoneSays(wire::kPhoneOpens);
    }
    ASSERT_TRUE(session());
    const std::string sdpFile = [&] {
      phoneSays(announcement(session()->udpPort()));
      return session()->streamLocation();
    }();
    EXPECT_TRUE(platform::fileExists(sdpFile));
    // The stream runs; the window asks for the camera list and status and the session streams.
    m_view->onIpCameraVideoDecoderStateChanged(nullptr, DECODER_STATE_RUNNING, END_REASON_NONE);
    EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_STREAMING);
    hostMessage(HostMessage::kDisconnectCamera, kPhoneA, 3);
    EXPECT_EQ(takeNotes(), c.notes);
    proxy().waitForRetiredSessions();
    EXPECT_FALSE(platform::fileExists(sdpFile));
  }
}

TEST_F(ConnectionControl, StopReasonsReachTheHost) {
  // The phone's error code is the session's stop reason.
  struct Case {
    int32_t phoneError;
    uintptr_t reason;
  };
  const Case cases[] = {{5, 771}, {6, 772}, {7, 773}, {8, 769}, {9, 775}, {10, 776}, {11, 777}, {12, 769}, {1, 769}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phoneError);
    TearDown();
    SetUp();
    phoneOpens();
    phoneSays(R"({"ver":"1","cmd":65535,"data":{"code":)" + std::to_string(c.phoneError) + R"(,"cmd":1}})");
    EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x003), ended(c.reason)}));
  }
  EXPECT_EQ(VCameraView::stopReasonCode(0), 0);
  EXPECT_EQ(VCameraView::stopReasonCode(-3), 0);
  EXPECT_EQ(VCameraView::stopReasonCode(VIDEO_SRC_SER_STOP_REASON_TIMEOUT), 769);
  EXPECT_EQ(VCameraView::stopReasonCode(VIDEO_SRC_SER_STOP_REASON_LOCAL_FAILURE), 769);
}

TEST_F(ConnectionControl, DecoderReportsDriveTheSession) {
  struct Case {
    const char* name;
    VideoSrcServerStatus status;
    bool minimised;
    IpCameraVideoDecoderState state;
    int32_t reason;
    std::vector<std::string> sent;
    std::vector<Note> notes;
    int32_t statusAfter;  // -1: the session has gone
  };
  const Case cases[] = {
      {"running", VIDEO_SRC_SER_STATUS_STREAM_STARTING, false, DECODER_STATE_RUNNING, 0, {"A 3", "A 5"}, {}, 6},
      {"running again", VIDEO_SRC_SER_STATUS_STREAMING, false, DECODER_STATE_RUNNING, 0, {"A 3", "A 5"}, {}, 6},
      {"starting", VIDEO_SRC_SER_STATUS_STREAM_STARTING, false, DECODER_STATE_STARTING, 0, {}, {}, 5},
      // Paused while shown: the reason for pausing has gone, so the phone is asked to resume at once.
      {"stopped for the pause, shown", VIDEO_SRC_SER_STATUS_PAUSING, false, DECODER_STATE_STOPPED, 6, {"A 12"}, {}, 10},
      {"stopped for the pause, minimised", VIDEO_SRC_SER_STATUS_PAUSING, true, DECODER_STATE_STOPPED, 6, {}, {}, 9},
      {"read failure while pausing", VIDEO_SRC_SER_STATUS_PAUSING, true, DECODER_STATE_STOPPED, 4, {}, {}, 9},
      {"stopped on request while streaming",
       VIDEO_SRC_SER_STATUS_STREAMING,
       false,
       DECODER_STATE_STOPPED,
       6,
       {},
       {},
       6},
      {"read failure while streaming",
       VIDEO_SRC_SER_STATUS_STREAMING,
       false,
       DECODER_STATE_STOPPED,
       4,
       {"A 2"},
       {state(kPhoneA, 0x003)},
       -1},
      {"decoder end",
       VIDEO_SRC_SER_STATUS_STREAMING,
       false,
       DECODER_STATE_STOPPED,
       7,
       {"A 2"},
       {state(kPhoneA, 0x003), ended(774)},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.minimised) {
      hostMessage(HostMessage::kShowMin);
    }
    sessionIn(c.status);
    const auto kept = session();
    ASSERT_TRUE(kept);
    m_view->onIpCameraVideoDecoderStateChanged(nullptr, c.state, static_cast<IpCameraVideoDecoderEndReason>(c.reason));
    EXPECT_EQ(takeSent(), c.sent);
    EXPECT_EQ(takeNotes(), c.notes);
    if (c.statusAfter < 0) {
      EXPECT_FALSE(session());
    } else {
      EXPECT_EQ(static_cast<int32_t>(kept->status()), c.statusAfter);
    }
  }
}

TEST_F(ConnectionControl, PhoneAsksForTheWebcamView) {
  struct Case {
    VideoSrcServerStatus status;
    bool forwarded;
  };
  for (const Case& c : {Case{VIDEO_SRC_SER_STATUS_CONNECTED, false}, Case{VIDEO_SRC_SER_STATUS_STREAM_STARTING, false},
                        Case{VIDEO_SRC_SER_STATUS_STREAMING, true}, Case{VIDEO_SRC_SER_STATUS_PAUSING, true},
                        Case{VIDEO_SRC_SER_STATUS_PAUSED, true}, Case{VIDEO_SRC_SER_STATUS_RESUMING, true}}) {
    SCOPED_TRACE(c.status);
    TearDown();
    SetUp();
    sessionIn(c.status);
    phoneSays(R"({"ver":"1","cmd":14})");
    EXPECT_TRUE(m_host->logContains("OnVideoSrcServerCallBack ask to switch to webcamera tab, status: " +
                                    std::to_string(c.status)));
    const std::vector<Note> expected =
        c.forwarded ? std::vector<Note>{Note{HostNotify::kShowWebcamView, "0", 0}} : std::vector<Note>{};
    EXPECT_EQ(takeNotes(), expected);
  }
}

TEST_F(ConnectionControl, EngineCreationFailures) {
  struct Case {
    const char* name;
    int hostAttempts;
    std::function<void(ConnectionControl&)> camera;
    intptr_t result;
    std::vector<Note> notes;
    int32_t errorCode;
    int32_t attemptsAfter;
  };
  const auto noCamera = [](ConnectionControl& t) { t.m_devices->setCategoryResult(platform::vcam::kFail); };
  const auto futureCamera = [](ConnectionControl& t) { t.m_camera->setVersion(3); };
  const auto goodCamera = [](ConnectionControl&) {};
  const Case cases[] = {
      {"no camera",
       0,
       noCamera,
       -1,
       {Note{HostNotify::kEngineFailed, "3", 0}},
       IpCameraEngine::kErrorNoCameraDevice,
       0},
      {"camera too new",
       5,
       futureCamera,
       -1,
       {Note{HostNotify::kEngineFailed, "3", 0}},
       IpCameraEngine::kErrorVersionTooHigh,
       5},
      // After more than five attempts of the host the final reason goes to it instead.
      {"no camera, host gave up", 6, noCamera, -1, {ended(768)}, IpCameraEngine::kErrorNoCameraDevice, 6},
      {"camera found", 6, goodCamera, 0, {state(kPhoneA, 0x10203)}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.camera(*this);
    for (int i = 0; i < c.hostAttempts; ++i) {
      hostMessage(HostMessage::kHostAttempt);
    }
    EXPECT_EQ(hostMessage(HostMessage::kConnectAction, kPhoneA, "Phone A"), c.result);
    EXPECT_EQ(takeNotes(), c.notes);
    EXPECT_EQ(m_view->engineErrorCode(), c.errorCode);
    EXPECT_EQ(m_view->hostAttemptCount(), c.attemptsAfter);
    EXPECT_EQ(takeSent(), c.result == 0 ? std::vector<std::string>{"A 0"} : std::vector<std::string>{});
  }
  // A phone that opens while no engine can be made is refused.
  TearDown();
  SetUp();
  noCamera(*this);
  phoneSays(wire::kPhoneOpens);
  EXPECT_FALSE(session());
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 65535"}));
}

TEST_F(ConnectionControl, FailedHandshakeHidesTheWindow) {
  userConnects();
  ASSERT_TRUE(m_windows->isVisible(m_view->window()));
  phoneSays(R"({"ver":"1","cmd":0,"data":{"minL":2,"maxL":3,"heartbeat":1,"isReply":1}})");
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 65535"}));
  EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x10003)}));
  EXPECT_FALSE(m_windows->isVisible(m_view->window()));
}

TEST_F(ConnectionControl, WebRtcStartFailuresDisconnect) {
  for (bool withPreviewWindow : {false, true}) {
    SCOPED_TRACE(withPreviewWindow ? "preview window" : "no preview window");
    TearDown();
    SetUp();
    m_rtc->setConnectionResult(0);
    if (!withPreviewWindow) {
      m_view->preview().destroyWindow();
    }
    phoneOpens();
    phoneSays(kWebRtcAnnouncement);
    EXPECT_TRUE(m_host->logContains(std::string("startWebRTC failed. handerWin is ") +
                                    (withPreviewWindow ? "avaliable" : "NULL")));
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 2"}));
    EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x003)}));
  }
}

// The WebRTC road through the window: the offer goes to the library, its answer and candidates to the
// phone, ICE connected makes the session stream, and a session that cannot go on ends with a reason.
TEST_F(ConnectionControl, WebRtcSessionSignalsThroughTheWindow) {
  phoneOpens();
  phoneSays(kWebRtcAnnouncement);
  constexpr int64_t kPeer = 7;
  std::vector<std::string> offers;
  for (const std::string& call : m_rtc->calls()) {
    if (call.rfind("processSdp", 0) == 0) {
      offers.push_back(call);
    }
  }
  EXPECT_EQ(offers, (std::vector<std::string>{"processSdp 7 v=0 offer"}));
  EXPECT_EQ(m_rtc->lastPort(), session()->udpPort());
  EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x103)}));

  EXPECT_EQ(m_rtc->answer(kPeer, "v=0 answer"), 0);
  EXPECT_EQ(m_rtc->candidate(kPeer, "candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host"), 0);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 17", "A 18"}));
  const std::vector<FakeHost::Sent> sent = m_host->sent();
  CJSonObject answer;
  ASSERT_TRUE(answer.Parse(sent[sent.size() - 2].text));
  std::string answerText;
  EXPECT_TRUE(answer["data"].Get("webRTCData", answerText));
  EXPECT_EQ(answerText, "v=0 answer");

  EXPECT_EQ(m_rtc->iceState(kPeer, NB_ICE_CONNECTED), 0);
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_STREAMING);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 3", "A 5"}));

  // The library gives up on the connection: the phone is told to stop, the host hears why.
  m_rtc->error(kPeer, NB_ERROR_STREAM, "DTLS alert");
  // The end is reported on the session's own watch thread, which is counted until it has told the host.
  ASSERT_TRUE(m_rtc->waitForCall("closeConnection 7"));
  ASSERT_TRUE(LiveThreadCount::waitForNone(std::chrono::seconds(10)));
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 2"}));
  EXPECT_EQ(takeNotes(), (std::vector<Note>{state(kPhoneA, 0x003), ended(774)}));
}

// The window's requests on a stream's running report come on the stream's thread and may race with the
// user's disconnect: a session that has sent its Stop sends them no more.
TEST_F(ConnectionControl, NoRequestFollowsTheStop) {
  sessionIn(VIDEO_SRC_SER_STATUS_STREAMING);
  const std::shared_ptr<VideoSrcServerV1> stopping = session();
  EXPECT_TRUE(stopping->sendUnlessStopping(ProtocolCmdCode::CameraStatus));
  stopping->requestStop(0);
  EXPECT_FALSE(stopping->sendUnlessStopping(ProtocolCmdCode::CameraStatus));
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 5", "A 2"}));
}

// A running report that comes late, after the phone's link was lost, must not send the window's requests:
// the phone may already be back on a new link, whose fresh session they would confuse.
TEST_F(ConnectionControl, NoRequestFollowsALostLink) {
  sessionIn(VIDEO_SRC_SER_STATUS_STREAMING);
  const std::shared_ptr<VideoSrcServerV1> lost = session();
  lost->markLinkLost();
  EXPECT_FALSE(lost->sendUnlessStopping(ProtocolCmdCode::CameraDevices));
  EXPECT_FALSE(lost->sendUnlessStopping(ProtocolCmdCode::CameraStatus));
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(ConnectionControl, PauseFollowsTheWindowAndTheCamera) {
  phoneOpens();
  session()->setInitialStatus(VIDEO_SRC_SER_STATUS_STREAMING);
  // Minimised with nobody on the camera: the phone is asked to pause, and the decoder's end parks the session.
  hostMessage(HostMessage::kShowMin);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"A 11"}));
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_PAUSING);
  m_view->onIpCameraVideoDecoderStateChanged(nullptr, DECODER_STATE_STOPPED, END_REASON_STOPPED);
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_PAUSED);
  EXPECT_TRUE(takeSent().empty());
  // An application takes video (the engine's watcher reports it): the phone resumes on a fresh port.
  const int32_t oldPort = session()->udpPort();
  m_camera->setAcceptableData(1280, 720, platform::vcam::kFourccYuy2);
  m_camera->setState(platform::vcam::kVcamStateStreaming);
  ASSERT_TRUE(m_host->waitForSent(
      [](const std::vector<FakeHost::Sent>& sent) { return !sent.empty() && sentCommand(sent.back()) == "A 12"; }));
  takeSent();
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_RESUMING);
  EXPECT_NE(session()->udpPort(), oldPort);
  // The phone's new announcement restarts the stream without a word to the host.
  phoneSays(announcement(session()->udpPort()));
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->status(), VIDEO_SRC_SER_STATUS_STREAM_STARTING);
  EXPECT_TRUE(takeNotes().empty());
  // Another service shown counts as shown: no pause, whatever the camera does.
  hostMessage(HostMessage::kSwitchConnectType, uintptr_t{0}, intptr_t{5});
  EXPECT_EQ(m_view->currentService(), 5);
  EXPECT_EQ(m_view->windowState(), 0);
}

}  // namespace
