/*
 * Drives the session proxy through scripted conversations and checks what it sends and reports.
 * The proxy's callbacks store reports, camera statuses and host requests under m_mutex, while sent
 * texts are read back from the FakeHost. play() runs each step in a fixed order: wait for a parked
 * thread if asked, act, wait for the expected output, then take and compare it. Taking consumes
 * sends and reports, so every step is judged only on what came since the step before.
 */
#include "ScriptedPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "IpCameraVideoDecoder.h"
#include "NimbraLibrary.h"
#include "ProtocolRtspStartedData.h"

namespace {

// Real time, not fake time: it only bounds a wait whose condition never comes true, so a broken
// test fails instead of hanging.
constexpr auto kSafetyLimit = std::chrono::seconds(30);

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since it would match at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Members initialize in the header's declaration order, which puts APPDATA on the temporary folder
// before sdpFolder() is asked for its path.
ScriptedPhone::ScriptedPhone()
    : m_pAppDataEnv(std::make_unique<ScopedEnv>("APPDATA", m_appData.path().c_str())),
      m_sdpFolder(ProtocolRtspStartedData::sdpFolder()),
      m_pHost(std::make_unique<FakeHost>()),
      m_start(m_clock.now()) {
  // m_pProxy is not assigned until the proxy's constructor has returned, so the callback reads the
  // proxy from this shared slot instead. A report made before the store below finds null and
  // records an empty reporter id.
  auto proxyRef = std::make_shared<std::atomic<VideoSrcServerProxy*>>(nullptr);
  m_pProxy = std::make_unique<VideoSrcServerProxy>(
      [this, proxyRef](VideoSrcServerStatus status, int code) {
        // As the window does: look up the session that reports, from inside the report.
        std::string reporter;
        if (VideoSrcServerProxy* proxy = proxyRef->load()) {
          if (auto session = proxy->currentSession()) {
            reporter = session->serverDeviceId();
          }
        }
        {
          // Taken after the proxy has been queried and released before m_onReport runs. A handler
          // may therefore call back into the proxy and cause a nested report, which needs this
          // mutex again.
          std::lock_guard<std::mutex> guard(m_mutex);
          m_reports.push_back(Report{status, code});
          m_reporterIds.push_back(reporter);
          m_reported.notify_all();
        }
        if (m_onReport) {
          m_onReport(Report{status, code});
        }
      },
      [this](ProtocolCameraStatusData* status) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_cameraStatuses.push_back(*status);
      },
      [this](uint64_t request, int64_t value) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hostRequests.emplace_back(request, value);
      },
      [this](const char* /*deviceId*/) {
        ++m_engineChecks;
        return m_engineReady.load();
      },
      m_clock);
  proxyRef->store(m_pProxy.get());
}

ScriptedPhone::~ScriptedPhone() { destroyProxy(); }

// unique_ptr::reset would clear the pointer before deleting, hence the separate delete and
// release. A repeated call finds null and does nothing, so a test may call this before the
// destructor does.
void ScriptedPhone::destroyProxy() {
  // Reports still on their way during the destruction reach the proxy through m_pProxy, so it stays set
  // until the destructor has returned (after which none runs).
  if (VideoSrcServerProxy* proxy = m_pProxy.get()) {
    delete proxy;  // NOLINT(cppcoreguidelines-owning-memory): released from m_pProxy only afterwards, see above
    (void)m_pProxy.release();
  }
}

int ScriptedPhone::say(const std::string& text, const char* deviceId) {
  return m_pProxy->OnProtocolMsg(deviceId, "192.168.43.1", "192.168.43.100", text.c_str());
}

std::vector<std::string> ScriptedPhone::nonHeartbeats() const {
  std::vector<std::string> texts;
  for (const FakeHost::Sent& sent : m_pHost->sent()) {
    if (sent.text != kHeartbeat) {
      const char* who = sent.deviceId == kPhone ? "A " : sent.deviceId == kOtherPhone ? "B " : "? ";
      texts.push_back(who + sent.text);
    }
  }
  return texts;
}

// Rebuilds the whole list and skips the first m_taken entries: with 3 taken and 5 sent, it returns
// the last 2 and sets m_taken to 5. m_taken is not guarded by m_mutex, so keep this and
// waitForSent on one thread.
std::vector<std::string> ScriptedPhone::takeSent() {
  std::vector<std::string> all = nonHeartbeats();
  std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(m_taken, all.size())), all.end());
  m_taken = all.size();
  return fresh;
}

bool ScriptedPhone::waitForSent(size_t count) {
  // The predicate sees the host's full list, so the target is a running total: 3 taken and 2
  // wanted means waiting for 5. A count of 0 is met at once.
  const size_t wanted = m_taken + count;
  return m_pHost->waitForSent(
      [&](const std::vector<FakeHost::Sent>& sent) {
        size_t seen = 0;
        for (const FakeHost::Sent& message : sent) {
          seen += message.text != kHeartbeat ? 1 : 0;
        }
        return seen >= wanted;
      },
      kSafetyLimit);
}

// Counts over the fixture's whole life; takeSent does not reset it.
size_t ScriptedPhone::heartbeatCount() const {
  size_t count = 0;
  for (const FakeHost::Sent& sent : m_pHost->sent()) {
    count += sent.text == kHeartbeat ? 1 : 0;
  }
  return count;
}

std::vector<ScriptedPhone::Report> ScriptedPhone::takeReports() {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<Report> reports;
  reports.swap(m_reports);
  return reports;
}

bool ScriptedPhone::waitForReports(size_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counts reports not yet taken, so ones that arrived before the call satisfy it immediately.
  return m_reported.wait_for(lock, kSafetyLimit, [&] { return m_reports.size() >= count; });
}

bool ScriptedPhone::waitForStatus(VideoSrcServerStatus status) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_reported.wait_for(lock, kSafetyLimit, [&] {
    return std::any_of(m_reports.begin(), m_reports.end(), [&](const Report& r) { return r.status == status; });
  });
}

std::vector<std::string> ScriptedPhone::reporterIds() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_reporterIds;
}

std::vector<ProtocolCameraStatusData> ScriptedPhone::cameraStatuses() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_cameraStatuses;
}

std::vector<std::pair<uint64_t, int64_t>> ScriptedPhone::hostRequests() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_hostRequests;
}

namespace {

void perform(ScriptedPhone& phone, const Step& step) {
  VideoSrcServerProxy& proxy = phone.proxy();
  switch (step.act) {
    case Step::PHONE_SAYS:
      phone.say(step.text);
      break;
    case Step::OTHER_PHONE_SAYS:
      phone.say(step.text, ScriptedPhone::kOtherPhone);
      break;
    case Step::USER_CONNECTS:
      EXPECT_EQ(std::to_string(proxy.requestConnect(ScriptedPhone::kPhone, "Phone A")), step.text);
      break;
    case Step::USER_DISCONNECTS:
      proxy.requestDisconnect(0);
      break;
    case Step::DECODER_RUNS:
      // A failed ASSERT leaves only perform(); play() still goes on to check the step's output.
      ASSERT_TRUE(proxy.videoSrcServer());
      proxy.videoSrcServer()->setStatus(VIDEO_SRC_SER_STATUS_STREAMING, 0);
      break;
    case Step::DECODER_ENDS:
      ASSERT_TRUE(proxy.videoSrcServer());
      proxy.videoSrcServer()->setStatus(VIDEO_SRC_SER_STATUS_PAUSED, 0);
      break;
    case Step::PAUSE:
      proxy.reqPauseCamera();
      break;
    case Step::RESUME:
      proxy.reqResumeCamera();
      break;
    case Step::UNPAIR:
      proxy.onDevicePairStateChanged(step.text.c_str(), false);
      break;
    case Step::SERVICE_ERROR:
      proxy.onServiceErrorMsg(step.text.c_str(), 7);
      break;
    case Step::ADVANCE:
      phone.clock().advance(std::chrono::seconds(std::stoi(step.text)));
      break;
  }
}

}  // namespace

void play(ScriptedPhone& phone, const std::vector<Step>& steps) {
  // Keeps the last port seen, so a step that ends the session can still expand $PORT.
  int32_t port = -1;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.text);
    if (step.parkedAt >= 0) {
      // Without this wait, time could move before the thread has set its deadline: a 60 s wait
      // begun after a 59 s advance would end at 119 s.
      ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + std::chrono::seconds(step.parkedAt)))
          << "no session thread parked at " << step.parkedAt << " s";
    }
    perform(phone, step);
    // Stops from the session's own threads arrive in their time; everything else has arrived already.
    EXPECT_TRUE(phone.waitForReports(step.reports.size()));
    // Both waits are lower bounds; surplus output that has arrived by then is caught by the exact
    // comparisons below.
    EXPECT_TRUE(phone.waitForSent(step.sends.size()));
    for (const ScriptedPhone::Report& report : step.reports) {
      if (report.status == VIDEO_SRC_SER_STATUS_STOPPED) {
        // A stop from a session thread reaches the window before the proxy lets the session go.
        phone.proxy().waitForRetiredSessions();
      }
    }
    if (auto session = phone.proxy().videoSrcServer()) {
      port = session->udpPort();
    }
    const uint32_t mask = IpCameraVideoDecoder::supportedMediaFormat();
    // The comma belongs to the replacement, so a zero mask removes the member whole and leaves
    // valid JSON.
    const std::string format = mask != 0 ? ",\"supportedMediaFormat\":" + std::to_string(mask) : "";
    const std::string webrtc = NimbraLibrary::mediaSupported() ? "1" : "0";
    std::vector<std::string> expected;
    for (const std::string& send : step.sends) {
      expected.push_back(
          replaceAll(replaceAll(replaceAll(send, "$PORT", std::to_string(port)), "$FMT", format), "$WEBRTC", webrtc));
    }
    EXPECT_EQ(phone.takeSent(), expected);
    std::vector<ScriptedPhone::Report> reports = phone.takeReports();
    EXPECT_EQ(reports.size(), step.reports.size());
    // A size mismatch above does not stop the function, so the loop ends with the shorter list.
    for (size_t r = 0; r < reports.size() && r < step.reports.size(); ++r) {
      EXPECT_EQ(reports[r].status, step.reports[r].status) << "report " << r;
      EXPECT_EQ(reports[r].code, step.reports[r].code) << "report " << r;
    }
  }
}
