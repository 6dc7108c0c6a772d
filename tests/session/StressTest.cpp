// Stops from every source at once (time-out and heartbeat threads, the host's thread, the phone, unpairing,
// a service error, the window re-entering the proxy from inside a report) raced against each other and
// against destruction. Run under ThreadSanitizer; each round must end with one stop and nothing left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "ScriptedPhone.h"

namespace {

using namespace std::chrono_literals;

const std::string kPhoneOpensWithHeartbeat =
    R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0}})";
const std::string kPhoneStop = R"({"ver":"1","cmd":2})";
constexpr int kRounds = 150;

size_t count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

size_t stops(const std::vector<ScriptedPhone::Report>& reports) {
  return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [](const ScriptedPhone::Report& r) {
    return r.status == VIDEO_SRC_SER_STATUS_STOPPED;
  }));
}

// A connected session with its time-out and heartbeat parked on the clock; the window disconnects again
// from inside every stop report, as a window that stops its engine might.
void connect(ScriptedPhone& phone) {
  phone.setOnReport([&phone](const ScriptedPhone::Report& report) {
    if (report.status == VIDEO_SRC_SER_STATUS_STOPPED) {
      phone.proxy().requestDisconnect(0);
      phone.proxy().reqPauseCamera();
    }
  });
  phone.say(kPhoneOpensWithHeartbeat);
  ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + 60s));
  ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + 10s));
  phone.takeSent();
  phone.takeReports();
}

TEST(SessionStress, StopsFromAllSourcesRaceEachOtherAndDestruction) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScriptedPhone phone;
    connect(phone);
    VideoSrcServerProxy& proxy = phone.proxy();
    std::latch go(6);
    std::vector<std::thread> racers;
    racers.emplace_back([&] {
      go.arrive_and_wait();
      phone.clock().advance(60s);  // the time-out fires, and a heartbeat round runs
    });
    racers.emplace_back([&] {
      go.arrive_and_wait();
      proxy.requestDisconnect(0);
    });
    racers.emplace_back([&] {
      go.arrive_and_wait();
      phone.say(kPhoneStop);
    });
    racers.emplace_back([&] {
      go.arrive_and_wait();
      proxy.onServiceErrorMsg(ScriptedPhone::kPhone, 1);
    });
    racers.emplace_back([&] {
      go.arrive_and_wait();
      proxy.onDevicePairStateChanged(ScriptedPhone::kPhone, false);
    });
    go.arrive_and_wait();
    for (std::thread& racer : racers) {
      racer.join();
    }
    if (round % 2 == 1) {
      // Destroyed at once, while the time-out or heartbeat thread may still be on its way through a stop.
      phone.destroyProxy();
      EXPECT_LE(stops(phone.takeReports()), 1u);
      continue;
    }
    ASSERT_TRUE(phone.waitForStatus(VIDEO_SRC_SER_STATUS_STOPPED));
    proxy.waitForRetiredSessions();
    EXPECT_EQ(stops(phone.takeReports()), 1u) << "a session reports its stop exactly once";
    EXPECT_LE(count(phone.takeSent(), std::string("A ") + kPhoneStop), 1u);
    EXPECT_FALSE(proxy.currentSession());
  }
}

TEST(SessionStress, HeartbeatLossRacesDestruction) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScriptedPhone phone;
    connect(phone);
    // The phone announces its stream, so only the heartbeat waits; it never answers a round.
    phone.say(wire::kSrtpAnnouncement);
    for (int seconds = 10; seconds <= 30; seconds += 10) {
      ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + std::chrono::seconds(seconds)));
      phone.clock().advance(10s);
    }
    ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + 40s));
    // This round's miss stops the session from its heartbeat thread; the proxy goes at the same moment
    // (in odd rounds) or a host disconnect races it (in even ones).
    phone.clock().advance(10s);
    if (round % 2 == 1) {
      phone.destroyProxy();
    } else {
      phone.proxy().requestDisconnect(0);
      ASSERT_TRUE(phone.waitForStatus(VIDEO_SRC_SER_STATUS_STOPPED));
      phone.proxy().waitForRetiredSessions();
      EXPECT_FALSE(phone.proxy().currentSession());
    }
    EXPECT_LE(stops(phone.takeReports()), 1u);
  }
}

}  // namespace
