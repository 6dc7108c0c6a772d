/*
 * Joins a PhoneSession to a VideoSrcServerProxy and checks when the proxy gives up on a phone,
 * with which code, and that the same pair can stream again. What the proxy sends lands in
 * m_toPhone, pump() hands it to the phone, and the phone's answers re-enter the proxy on the test
 * thread. Status reports collect in m_reports under the same mutex as the queue. A test advances
 * the clock only after the proxy's thread is seen waiting on it, then pumps again to see what was
 * sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeStream.h"
#include "PhoneSession.h"
#include "VideoSrcServerProxy.h"
#include "hostcore/HostCore.h"
#include "platform/sys/FakeClock.h"
#include "support/TestSupport.h"

// The simulator's session against the plug-in's session proxy on a fake clock: faults whose time-outs
// take a minute of protocol time run in an instant. Texts from the plug-in are queued (its heartbeat
// thread sends too) and handed to the phone by the test thread; the phone's texts go straight in.
namespace {

using vcamphone::PhoneSession;

constexpr char kPhone[] = "phone-1";
// The heartbeat period expected of the proxy, and the step by which the test moves the clock.
constexpr auto kRound = std::chrono::seconds(10);

class PhoneTimeTest : public ::testing::Test {
 protected:
  struct Report {
    VideoSrcServerStatus status;
    int code;
  };

  void SetUp() override {
    HostCoreCallbacks callbacks{};
    callbacks.context = this;
    callbacks.log = [](void*, int, const char*, const char*) {};
    // May run on a proxy thread, so it only queues. Calling the phone from here would send its
    // answer back into the proxy in the middle of the proxy's own send.
    callbacks.sendServiceMsg = [](void* context, const char*, unsigned char, const char* text, int length) {
      auto* self = static_cast<PhoneTimeTest*>(context);
      std::lock_guard<std::mutex> guard(self->m_mutex);
      self->m_toPhone.emplace_back(text, static_cast<size_t>(length));
      // Counted when sent, whether or not the text is ever pumped.
      if (self->m_toPhone.back().find(R"("cmd":13)") != std::string::npos) {
        ++self->m_heartbeatsSent;
      }
      return 0;
    };
    HostCore_Register(&callbacks);
    m_proxy = std::make_unique<VideoSrcServerProxy>(
        [this](VideoSrcServerStatus status, int code) {
          std::lock_guard<std::mutex> guard(m_mutex);
          m_reports.push_back(Report{status, code});
          m_changed.notify_all();
        },
        [](ProtocolCameraStatusData*) {}, [](uint64_t, int64_t) {}, [](const char*) { return true; }, m_clock);
  }

  void TearDown() override {
    // The proxy goes first, while the callbacks its threads may use are still registered and the
    // fixture they point to is whole.
    m_proxy.reset();
    HostCore_Register(nullptr);
  }

  void makePhone(const PhoneSession::Options& options) {
    m_phone = std::make_unique<PhoneSession>(
        options, m_stream,
        [this](const std::string& text) { m_proxy->OnProtocolMsg(kPhone, "127.0.0.1", "127.0.0.1", text.c_str()); },
        [](const vclink::JsonValue&) {});
  }

  // Hands the plug-in's queued texts to the phone (dropped while the phone is silent); their commands.
  std::vector<int> pump() {
    // Commands are listed even while the phone is silent, so a test can see a Stop that the phone
    // never got.
    std::vector<int> commands;
    for (;;) {
      std::string text;
      {
        // The lock covers only the removal. The phone's answer can make the proxy send again at
        // once, and that send takes the same mutex.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_toPhone.empty()) {
          return commands;
        }
        text = std::move(m_toPhone.front());
        m_toPhone.pop_front();
      }
      commands.push_back(static_cast<int>(vclink::JsonValue::parse(text)->getInt("cmd").value_or(-1)));
      if (!m_silent) {
        // Real time, not m_clock: no test here ticks the phone, so only the proxy's time-outs are
        // under test.
        m_phone->onProtocolText(text, std::chrono::steady_clock::now());
      }
    }
  }

  // Gives the code of the first report with this status since m_reports was last cleared.
  bool reported(VideoSrcServerStatus status, int* code = nullptr) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const Report& report : m_reports) {
      if (report.status == status) {
        if (code != nullptr) {
          *code = report.code;
        }
        return true;
      }
    }
    return false;
  }

  // Connects and pumps until the stream has been announced (status 5).
  void connectAndStream() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Without this, a second connect would be satisfied by the reports of the first.
      m_reports.clear();
    }
    ASSERT_EQ(m_proxy->requestConnect(kPhone, "Phone"), 0);
    // Each pump runs until the queue is empty, answers included; the limit of five makes a stuck
    // handshake fail instead of hanging.
    for (int i = 0; i < 5 && !reported(VIDEO_SRC_SER_STATUS_STREAM_STARTING); ++i) {
      pump();
    }
    ASSERT_TRUE(reported(VIDEO_SRC_SER_STATUS_STREAM_STARTING));
    EXPECT_TRUE(m_phone->streaming());
  }

  TempDir m_appData;
  ScopedEnv m_appDataEnv{"APPDATA", m_appData.path().c_str()};
  platform::FakeClock m_clock;
  FakeStream m_stream;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_toPhone;
  std::vector<Report> m_reports;
  bool m_silent = false;
  int m_heartbeatsSent = 0;  // guarded by m_mutex
  std::unique_ptr<VideoSrcServerProxy> m_proxy;
  std::unique_ptr<PhoneSession> m_phone;
};

TEST_F(PhoneTimeTest, APhoneThatStopsAnsweringHeartbeatsIsStoppedAndCanComeBack) {
  PhoneSession::Options options;
  options.answerHeartbeats = false;
  makePhone(options);
  const platform::Clock::time_point start = m_clock.now();
  connectAndStream();
  int code = -1;
  // The heartbeat thread must be parked at its 10 s deadline before the clock moves, or the first
  // advance could pass before it waits.
  ASSERT_TRUE(m_clock.waitForWaiterAt(start + kRound));
  // Six rounds are more than the four expected, so a late stop fails on the elapsed time below.
  for (int round = 1; round <= 6; ++round) {
    pump();
    m_clock.advance(kRound);
    // The round has run once the heartbeat thread waits for the next one, or the session stopped.
    const platform::Clock::time_point next = start + (round + 1) * kRound;
    // Either outcome may come first, so the two are polled in turn, in waits of 20 ms of real
    // time.
    while (!reported(VIDEO_SRC_SER_STATUS_STOPPED) && !m_clock.waitForWaiterAt(next, std::chrono::milliseconds(20))) {
    }
    if (reported(VIDEO_SRC_SER_STATUS_STOPPED)) {
      break;
    }
  }
  // Lets the stopped session finish, so its Stop is in the queue before pump() looks for it.
  m_proxy->waitForRetiredSessions();
  ASSERT_TRUE(reported(VIDEO_SRC_SER_STATUS_STOPPED, &code));
  EXPECT_EQ(code, 0);
  // The fourth unanswered round, 40 s after the answered first one, ends it with a Stop to the phone.
  EXPECT_EQ(m_clock.now() - start, 4 * kRound);
  const std::vector<int> last = pump();
  EXPECT_NE(std::find(last.begin(), last.end(), PhoneSession::CMD_STOP), last.end());
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    EXPECT_EQ(m_heartbeatsSent, 5) << "rounds at 0, 10, 20, 30 and 40 s";
  }
  EXPECT_FALSE(m_phone->streaming());

  connectAndStream();
}

TEST_F(PhoneTimeTest, APhoneSilentForAMinuteTimesOutAndCanComeBack) {
  makePhone({});
  m_silent = true;
  const platform::Clock::time_point start = m_clock.now();
  ASSERT_EQ(m_proxy->requestConnect(kPhone, "Phone"), 0);
  pump();
  // Shows that the handshake's deadline is set at exactly 60 s before time moves: 59 s must not
  // end the session, and one more second must.
  ASSERT_TRUE(m_clock.waitForWaiterAt(start + std::chrono::seconds(60)));
  m_clock.advance(std::chrono::seconds(59));
  pump();
  EXPECT_FALSE(reported(VIDEO_SRC_SER_STATUS_STOPPED));
  m_clock.advance(std::chrono::seconds(1));
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The report comes from another thread, so this waits in real time. It searches m_reports
    // itself because reported() would lock m_mutex, which is already held here.
    ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Report& report : m_reports) {
        if (report.status == VIDEO_SRC_SER_STATUS_STOPPED) {
          return true;
        }
      }
      return false;
    }));
  }
  int code = -1;
  ASSERT_TRUE(reported(VIDEO_SRC_SER_STATUS_STOPPED, &code));
  // An unanswered handshake ends with this code, while missed heartbeats end with 0.
  EXPECT_EQ(code, 65534);
  m_proxy->waitForRetiredSessions();
  // The phone is still silent, so the Stop is seen here but not handed on.
  const std::vector<int> last = pump();
  EXPECT_NE(std::find(last.begin(), last.end(), PhoneSession::CMD_STOP), last.end());

  m_silent = false;
  connectAndStream();
}

}  // namespace
