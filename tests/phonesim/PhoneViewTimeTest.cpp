// The simulator's phone against the plug-in's window, whose sessions run on a fake clock: a phone that
// stops answering heartbeats, or never speaks, is stopped at its time with a Stop, the host hears of the
// disconnection and its reason, and the next connect streams. The phone's texts go in as the host
// delivers them (0x419); what the plug-in sends, its heartbeat and time-out threads included, is recorded
// by the host's transport and handed to the phone by the test thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "FakeStream.h"
#include "PhoneSession.h"
#include "PluginHostContext.h"
#include "VideoSrcServerProxy.h"
#include "host/HostMessages.h"
#include "platform/sys/FakeClock.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "support/FakeHost.h"
#include "view/ViewFixture.h"

namespace {

using platform::vcam::FakeVcamDevice;
using platform::vcam::FakeVcamSystem;
using vcamphone::PhoneSession;

constexpr const char* kPhone = "phone-A";
constexpr const char* kInfo = R"({"deviceId":"phone-A","remoteIp":"127.0.0.1","localIp":"127.0.0.1"})";

struct Note {
  uintptr_t message;
  std::string deviceId;  // 1042 only
  uintptr_t second;
  bool operator==(const Note&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Note& note) {
  return out << "{" << note.message << " " << note.deviceId << " 0x" << std::hex << note.second << std::dec << "}";
}
Note state(uintptr_t value) { return Note{HostNotify::kConnectionState, kPhone, HostNotify::kOpenedByUser | value}; }
Note ended(uintptr_t reason) { return Note{HostNotify::kConnectionEnded, "", reason}; }
const Note kConnecting = state(HostNotify::kStateConnecting);
const Note kStreaming = state(HostNotify::kStateStreaming);
const Note kDisconnected = state(HostNotify::kStateDisconnected);

// What the host is told, from whichever thread tells it.
struct NoteBook {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Note> notes;
};
NoteBook g_book;

intptr_t recordNote(uintptr_t /*target*/, uintptr_t message, uintptr_t first, uintptr_t second) {
  Note note{message, "", second};
  if (message == HostNotify::kConnectionState && first != 0) {
    note.deviceId = reinterpret_cast<const char*>(first);
  }
  std::lock_guard<std::mutex> guard(g_book.mutex);
  g_book.notes.push_back(note);
  g_book.changed.notify_all();
  return 0;
}

class PhoneViewTime : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    m_host = std::make_unique<FakeHost>();
    m_handed = 0;
    m_silent = false;
    m_stream.stop();
    m_devices = std::make_shared<FakeVcamSystem>();
    m_previousDevices = platform::vcam::setDeviceSystem(m_devices);
    FakeVcamDevice::Options camera;
    camera.name = "virtual camera";
    camera.version = 2;
    m_devices->addDevice(camera);
    setHostContext(std::make_unique<PluginHostContext>(std::array<void*, 7>{
        reinterpret_cast<void*>(&recordNote), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
    takeNotes();
    makeView(1152, 648, m_clock);
  }

  void TearDown() override {
    ViewFixture::TearDown();
    m_phone.reset();
    m_host.reset();
    setHostContext(nullptr);
    platform::vcam::setDeviceSystem(m_previousDevices);
  }

  void makePhone(const PhoneSession::Options& options) {
    m_phone = std::make_unique<PhoneSession>(
        options, m_stream,
        [this](const std::string& text) {
          m_windows->sendMessage(m_view->window(), HostMessage::kProtocolMessage, reinterpret_cast<uintptr_t>(kInfo),
                                 reinterpret_cast<intptr_t>(text.c_str()));
        },
        [](const vclink::JsonValue&) {});
  }

  intptr_t userConnects() {
    return m_windows->sendMessage(m_view->window(), HostMessage::kConnectAction, reinterpret_cast<uintptr_t>(kPhone),
                                  reinterpret_cast<intptr_t>("Phone A"));
  }

  // Hands what the plug-in sent since the last pump to the phone (dropped while it is silent), and what
  // the phone answers to that as well; the commands handed.
  std::vector<int> pump() {
    std::vector<int> commands;
    for (std::vector<FakeHost::Sent> sent = m_host->sent(); m_handed < sent.size(); sent = m_host->sent()) {
      const std::string text = sent[m_handed++].text;
      commands.push_back(static_cast<int>(vclink::JsonValue::parse(text)->getInt("cmd").value_or(-1)));
      if (!m_silent) {
        m_phone->onProtocolText(text, std::chrono::steady_clock::now());
      }
    }
    return commands;
  }

  static std::vector<Note> takeNotes() {
    std::lock_guard<std::mutex> guard(g_book.mutex);
    std::vector<Note> taken;
    taken.swap(g_book.notes);
    return taken;
  }

  // Blocks until the host has been told of a disconnection (false on the safety limit of real time).
  static bool waitForDisconnection() {
    std::unique_lock<std::mutex> lock(g_book.mutex);
    return g_book.changed.wait_for(lock, std::chrono::seconds(30), [] {
      return std::find(g_book.notes.begin(), g_book.notes.end(), kDisconnected) != g_book.notes.end();
    });
  }

  int32_t sessionStatus() {
    const auto session = m_view->videoSrcServerProxy().currentSession();
    return session ? static_cast<int32_t>(session->status()) : -1;
  }

  TempDir m_appData;
  ScopedEnv m_appDataEnv{"APPDATA", m_appData.path().c_str()};
  platform::FakeClock m_clock;
  // Made again for each case: the view's threads log and send through it.
  std::unique_ptr<FakeHost> m_host;
  std::shared_ptr<FakeVcamSystem> m_devices;
  std::shared_ptr<platform::vcam::DeviceSystem> m_previousDevices;
  FakeStream m_stream;
  std::unique_ptr<PhoneSession> m_phone;
  size_t m_handed = 0;
  bool m_silent = false;
};

TEST_F(PhoneViewTime, APhoneThatFallsSilentIsStoppedAndTheNextConnectStreams) {
  PhoneSession::Options noHeartbeats;
  noHeartbeats.answerHeartbeats = false;
  struct Case {
    const char* name;
    PhoneSession::Options phone;
    bool silent;                 // the phone hears nothing and says nothing
    std::chrono::seconds round;  // how long the session thread that ends the connection waits each time
    int rounds;                  // its waits until the stop
    const char* gaveUp;          // what the session logs when that thread ends it
    std::vector<Note> notes;     // what the host hears from the connect to the stop
  };
  const Case cases[] = {
      // The first round counts as answered; the fourth unanswered one in a row ends the connection with
      // reason 0, of which the host hears nothing more.
      {"no heartbeat answers",
       noHeartbeats,
       false,
       std::chrono::seconds(10),
       4,
       "onHeartbeatTimeoutArrived",
       {kConnecting, kConnecting, kStreaming, kDisconnected}},
      // The handshake goes unanswered for a minute: the time-out's reason 65534 reaches the host as 769.
      {"silent phone",
       PhoneSession::Options{},
       true,
       std::chrono::seconds(60),
       1,
       "onTimeoutArrived",
       {kConnecting, kDisconnected, ended(769)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    makePhone(c.phone);
    m_silent = c.silent;
    const platform::Clock::time_point start = m_clock.now();
    ASSERT_EQ(userConnects(), 0);
    pump();
    for (int round = 1; round <= c.rounds; ++round) {
      // Parked at its next deadline, so the rounds so far have run without ending the connection.
      ASSERT_TRUE(m_clock.waitForWaiterAt(start + round * c.round)) << "round " << round;
      EXPECT_GT(sessionStatus(), 0);
      EXPECT_NE(sessionStatus(), VIDEO_SRC_SER_STATUS_STOPPED);
      pump();
      m_clock.advance(c.round);
    }
    ASSERT_TRUE(waitForDisconnection());
    // The stop's report (1052 after 1042) is done once its session is let go.
    m_view->videoSrcServerProxy().waitForRetiredSessions();
    EXPECT_EQ(takeNotes(), c.notes);
    EXPECT_TRUE(m_host->logContains(c.gaveUp));
    EXPECT_EQ(sessionStatus(), -1);
    const std::vector<int> last = pump();
    EXPECT_EQ(last.empty() ? -1 : last.back(), PhoneSession::CMD_STOP);
    EXPECT_FALSE(m_phone->streaming());

    m_silent = false;
    ASSERT_EQ(userConnects(), 0);
    pump();
    EXPECT_EQ(sessionStatus(), VIDEO_SRC_SER_STATUS_STREAM_STARTING);
    EXPECT_TRUE(m_phone->streaming());
    EXPECT_EQ(takeNotes(), (std::vector<Note>{kConnecting, kConnecting, kStreaming}));
  }
}

}  // namespace
