// The SDP file of an SRTP stream belongs to the session that wrote it: deleted when replaced or when the
// session goes, and no other file ever. The SRTP key reaches no log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScriptedPhone.h"
#include "platform/sys/PrivateFiles.h"

namespace {

using namespace wire;
using R = ScriptedPhone::Report;

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

const std::vector<Step> kConnected = {
    {Step::PHONE_SAYS, kPhoneOpens, {kOurAnswer}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}}};

std::vector<Step> pauseAndResume() {
  return {
      {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
      {Step::PAUSE, "", {R"(A {"ver":"1","cmd":11})"}, {R{VIDEO_SRC_SER_STATUS_PAUSING, 0}}},
      {Step::DECODER_ENDS, "", {}, {R{VIDEO_SRC_SER_STATUS_PAUSED, 0}}},
      {Step::RESUME, "", {R"(A {"ver":"1","cmd":12,"data":{"port":$PORT}})"}, {R{VIDEO_SRC_SER_STATUS_RESUMING, 0}}},
  };
}

TEST(SessionStreamFile, TheSessionDeletesTheSdpFilesItsLocatorWrote) {
  struct Case {
    const char* name;
    std::string resumedWith;  // the announcement after a resume, or empty for none
  };
  const std::vector<Case> cases = {
      {"one stream", ""},
      {"a second srtp stream after a resume", kSrtpAnnouncement},
      {"a webrtc stream after a resume", R"({"ver":"1","cmd":1,"data":{"isWebRTC":1,"webRTCData":"v=0"}})"},
      {"a url stream after a resume",
       R"({"ver":"1","cmd":1,"data":{"prefix":"rtsp://","url":"192.168.43.1","port":8554}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPhone phone;
    std::vector<Step> steps = kConnected;
    steps.push_back({Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}});
    play(phone, steps);
    const std::string first = phone.proxy().videoSrcServer()->streamLocation();
    EXPECT_TRUE(platform::fileExists(first));
    if (!c.resumedWith.empty()) {
      steps = pauseAndResume();
      steps.push_back({Step::PHONE_SAYS, c.resumedWith, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 1}}});
      play(phone, steps);
      auto session = phone.proxy().videoSrcServer();
      // Only the current stream's file is left; a replaced one went with its stream.
      const bool srtp = session->streamPrefix() == "srtp://";
      EXPECT_EQ(filesIn(phone.sdpFolder()).size(), srtp ? 1u : 0u);
      if (srtp) {
        EXPECT_TRUE(platform::fileExists(session->streamLocation()));
      }
    }
    play(phone, {{Step::USER_DISCONNECTS, "", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}}});
    EXPECT_TRUE(filesIn(phone.sdpFolder()).empty());
    EXPECT_FALSE(std::filesystem::exists(phone.sdpFolder()));  // the folder goes with its last file
  }
}

TEST(SessionStreamFile, NothingThatAPhoneNamesIsDeleted) {
  ScriptedPhone phone;
  // Files a phone might point at: one beside the SDP files, one in the working folder.
  ASSERT_TRUE(platform::makePrivateDirs(phone.sdpFolder()));
  const std::string planted = phone.sdpFolder() + "/ombrix_1.sdp";
  ASSERT_TRUE(platform::writePrivateFile(planted, "keep me"));
  const std::vector<std::string> hostile = {
      R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":")" + planted + R"(","port":1}})",
      R"({"ver":"1","cmd":1,"data":{"prefix":"file://","url":")" + planted + R"("}})",
      R"({"ver":"1","cmd":1,"data":{"prefix":")" + planted + R"("}})",
  };
  for (const std::string& announcement : hostile) {
    SCOPED_TRACE(announcement);
    play(phone, kConnected);
    play(phone, {{Step::PHONE_SAYS, announcement, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}}}});
  }
  // A real stream in the same folder, ended: its own file goes, the planted one stays.
  play(phone, kConnected);
  play(phone, {
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                  {Step::PHONE_SAYS, R"({"ver":"1","cmd":2})", {}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}},
              });
  EXPECT_EQ(filesIn(phone.sdpFolder()), (std::vector<std::string>{"ombrix_1.sdp"}));
}

// An announcement whose port is no UDP port or whose key is not 30 bytes stops the session with the reason of
// an invalid description, after a Stop to the phone, and leaves no file.
TEST(SessionStreamFile, ABadPortOrKeyStopsTheSession) {
  const std::string bad[] = {
      R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":0,"key":")" + kTestKey + R"("}})",
      R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":70000,"key":")" + kTestKey + R"("}})",
      R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":40000,)"
      R"("key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw="}})",
      R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":40000,)"
      R"("key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}})",
  };
  for (const std::string& announcement : bad) {
    SCOPED_TRACE(announcement);
    ScriptedPhone phone;
    play(phone, kConnected);
    play(phone, {{Step::PHONE_SAYS, announcement, {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 65535}}}});
    EXPECT_TRUE(filesIn(phone.sdpFolder()).empty());
  }
}

TEST(SessionStreamFile, NoLogLineOfAFullConnectShowsTheKey) {
  ScriptedPhone phone;
  play(phone, {
                  {Step::USER_CONNECTS, "0", {kOurHandshake}, {R{VIDEO_SRC_SER_STATUS_HANDSHAKING, 0}}},
                  {Step::PHONE_SAYS, kPhoneAnswer, {kStreamRequest}, {R{VIDEO_SRC_SER_STATUS_CONNECTED, 0}}},
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {}, {R{VIDEO_SRC_SER_STATUS_STREAM_STARTING, 0}}},
                  {Step::DECODER_RUNS, "", {}, {R{VIDEO_SRC_SER_STATUS_STREAMING, 0}}},
                  // A second announcement out of place is refused and logged too.
                  {Step::PHONE_SAYS, kSrtpAnnouncement, {R"(A {"ver":"1","cmd":65535,"data":{"code":4,"cmd":1}})"}, {}},
                  {Step::USER_DISCONNECTS, "", {kStop}, {R{VIDEO_SRC_SER_STATUS_STOPPED, 0}}},
              });
  // Texts the proxy logs whole: one the parser refuses, one it cannot parse.
  phone.say(R"({"ver":"1","cmd":70000,"data":{"key":")" + kTestKey + R"("}})");
  phone.say(R"({"data":{"key":")" + kTestKey);
  const auto lines = phone.host().lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find(kTestKey), std::string::npos) << line.tag << ": " << line.message;
  }
  // The line keeps its form, with the key's value masked.
  EXPECT_TRUE(
      phone.host().logContains(R"(OnProtocolMsg id=phone-A, data={"ver":"1","cmd":1,"data":{"prefix":"srtp://")"));
  EXPECT_TRUE(phone.host().logContains(R"("key":"***")"));
}

}  // namespace
