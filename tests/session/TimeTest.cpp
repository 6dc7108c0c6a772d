// The 60 s time-out of each waiting phase and the 10 s heartbeat with its missed rounds, on a fake clock.
#include <gtest/gtest.h>

#include "ScriptedPhone.h"

namespace {

using namespace wire;
using R = ScriptedPhone::Report;

const std::string kPhoneOpensWithHeartbeat =
    R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":0}})";
const std::string kHeartbeatAnswer = R"({"ver":"1","cmd":13})";

TEST(SessionTime, EachWaitingPhaseTimesOutAfterSixtySeconds) {
  struct Case {
    const char* name;
    std::vector<Step> into;
  };
  const std::vector<Case> cases = {
      {"our handshake is never answered",
       {{Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}}}},
      {"the phone's stream never comes",
       {{Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}}},
      // The continued session starts a minute of its own; the handshake session's minute went with it.
      {"the stream never comes after our handshake",
       {{Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
        {Step::ADVANCE, "30", {}, {}, 60},
        {Step::PHONE_SAYS,
         R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":0,"isReply":1}})",
         {kStreamRequest},
         {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    play(phone, c.into);
    const int deadline = c.into.size() == 1 ? 60 : 90;
    play(phone, {
                    {Step::ADVANCE, "59", {}, {}, deadline},
                    {Step::ADVANCE, "1", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65534}}, deadline},
                });
    EXPECT_FALSE(phone.proxy().currentSession());
    EXPECT_TRUE(phone.host().logContains("onTimeoutArrived"));
  }
}

TEST(SessionTime, TheStreamAnnouncementEndsTheWait) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::ADVANCE, "59", {}, {}, 60},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                  {Step::ADVANCE, "600", {}, {}},
              });
  ASSERT_TRUE(phone.proxy().videoSrcServer());
  EXPECT_EQ(phone.proxy().videoSrcServer()->status(), VIDEO_SRC_SER_STATUS_STREAM_STARTING);
}

// Streaming (no time-out runs), the phone asked for heartbeats: rounds go out at 0, 10, 20 ... s.
std::vector<Step> streamingWithHeartbeat() {
  return {
      {Step::PHONE_SAYS, kPhoneOpensWithHeartbeat, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
      {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
      {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
  };
}

TEST(SessionTime, AnsweredHeartbeatsKeepTheSession) {
  ScriptedPhone phone;
  std::vector<Step> steps = streamingWithHeartbeat();
  // Answer every round, each time once the heartbeat thread waits for its next one.
  for (int round = 1; round <= 12; ++round) {
    steps.push_back({Step::PHONE_SAYS, kHeartbeatAnswer, {}, {}, 10 * round});
    steps.push_back({Step::ADVANCE, "10", {}, {}, 10 * round});
  }
  play(phone, steps);
  ASSERT_TRUE(phone.clock().waitForWaiterAt(phone.start() + std::chrono::seconds(130)));
  EXPECT_EQ(phone.heartbeatCount(), 13u);
  ASSERT_TRUE(phone.proxy().videoSrcServer());
  EXPECT_EQ(phone.proxy().videoSrcServer()->status(), VIDEO_SRC_SER_STATUS_STREAMING);
}

TEST(SessionTime, FourthUnansweredRoundInARowStopsTheSession) {
  ScriptedPhone phone;
  std::vector<Step> steps = streamingWithHeartbeat();
  steps.insert(
      steps.end(),
      {
          // Round 2 at 10 s counts as answered; then the phone falls silent.
          {Step::PHONE_SAYS, kHeartbeatAnswer, {}, {}, 10},
          {Step::ADVANCE, "10", {}, {}, 10},
          {Step::ADVANCE, "10", {}, {}, 20},  // round 3: first miss
          {Step::ADVANCE, "10", {}, {}, 30},  // round 4: second miss
          {Step::ADVANCE, "10", {}, {}, 40},  // round 5: third miss, still tolerated
                                              // Round 6, 40 s after the last answered round: the fourth miss stops it.
          {Step::ADVANCE, "10", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}, 50},
      });
  play(phone, steps);
  EXPECT_EQ(phone.heartbeatCount(), 6u);
  EXPECT_FALSE(phone.proxy().currentSession());
  EXPECT_TRUE(phone.host().logContains("onHeartbeatTimeoutArrived"));
  // The stopped session was destroyed off its heartbeat thread; nothing is left waiting on the clock.
  phone.proxy().waitForRetiredSessions();
  EXPECT_EQ(phone.clock().waiterCount(), 0u);
}

}  // namespace
