#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "LinkTestClient.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"

namespace {

using vclink::JsonValue;

constexpr char kToken[] = "process-token-0123456789";

std::unique_ptr<ChildProcess> startHost(const std::string& stderrPath) {
  ChildProcess::Options options;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken, "--headless"};
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.stderrPath = stderrPath;
  return ChildProcess::spawn(options);
}

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = startHost(m_dir.path() + "/host.err");
    ASSERT_TRUE(m_host);
    const std::optional<std::string> listening = m_host->readUntil("\"link\":\"listening\"");
    ASSERT_TRUE(listening) << "the host never listened";
    m_port = static_cast<uint16_t>(JsonValue::parse(*listening)->getInt("port").value_or(0));
    ASSERT_NE(m_port, 0);
  }

  TempDir m_dir;
  std::unique_ptr<ChildProcess> m_host;
  uint16_t m_port = 0;
};

TEST_F(HostProcessTest, TurnsLinkEventsAndCommandsIntoHostMessagesAndQuitsCleanly) {
  LinkTestClient phone;
  ASSERT_TRUE(phone.connect(m_port));
  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::helloLine(vclink::LinkHello{"phone-1", "Test phone", 2, kToken})));
  ASSERT_TRUE(phone.readLine());
  const std::optional<std::string> linked = m_host->readUntil("\"link\":\"connected\"");
  ASSERT_TRUE(linked);
  EXPECT_EQ(JsonValue::parse(*linked)->getString("deviceId"), "phone-1");

  ASSERT_TRUE(m_host->writeLine("connect"));
  EXPECT_TRUE(m_host->readUntil(R"("message":"0x457")"));
  EXPECT_TRUE(m_host->readUntil(R"("message":"0x418","name":"connect")"));
  ASSERT_TRUE(m_host->writeLine("frobnicate"));
  EXPECT_TRUE(m_host->readUntil(R"("command":"frobnicate","error")"));

  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(3, R"({"ver":"1","cmd":13})")));
  EXPECT_TRUE(m_host->readUntil(R"("link":"message","direction":"in","deviceId":"phone-1","cmd":13)"));
  EXPECT_TRUE(m_host->readUntil(R"("message":"0x419")"));

  // A phone that drops its link is a service error for its device. The reason is "closed" or "reset"
  // (the plug-in's answer to the heartbeat may still be unread when the phone goes).
  phone.close();
  EXPECT_TRUE(m_host->readUntil(R"("link":"disconnected","deviceId":"phone-1","reason":)"));
  EXPECT_TRUE(m_host->readUntil(R"("message":"0x434")"));

  ASSERT_TRUE(m_host->writeLine("quit"));
  EXPECT_TRUE(m_host->readUntil(R"("event":"quit","reason":"command")"));
  EXPECT_TRUE(m_host->readUntil(R"("event":"unInitPlugin")"));
  EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);
}

TEST_F(HostProcessTest, EndsCleanlyOnSignalsAndOnEndOfInput) {
  ASSERT_TRUE(m_host->signal(SIGTERM));
  EXPECT_TRUE(m_host->readUntil(R"("event":"quit","reason":"signal","detail":"SIGTERM")"));
  EXPECT_TRUE(m_host->readUntil(R"("event":"unInitPlugin")"));
  EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);

  std::unique_ptr<ChildProcess> interrupted = startHost(m_dir.path() + "/interrupted.err");
  ASSERT_TRUE(interrupted);
  ASSERT_TRUE(interrupted->readUntil("\"link\":\"listening\""));
  ASSERT_TRUE(interrupted->signal(SIGINT));
  EXPECT_TRUE(interrupted->readUntil(R"("event":"quit","reason":"signal","detail":"SIGINT")"));
  EXPECT_TRUE(interrupted->readUntil(R"("event":"unInitPlugin")"));
  EXPECT_EQ(interrupted->wait(std::chrono::seconds(20)), 0);

  std::unique_ptr<ChildProcess> ended = startHost(m_dir.path() + "/ended.err");
  ASSERT_TRUE(ended);
  ended->closeInput();
  EXPECT_TRUE(ended->readUntil(R"("event":"quit","reason":"end-of-input")"));
  EXPECT_TRUE(ended->readUntil(R"("event":"unInitPlugin")"));
  EXPECT_EQ(ended->wait(std::chrono::seconds(20)), 0);
}

}  // namespace
