#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LinkTestClient.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDaemon.h"
#include "support/TestSupport.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"

namespace {

using vclink::JsonValue;

constexpr char kToken[] = "process-token-0123456789";

std::unique_ptr<ChildProcess> startHost(const std::string& stderrPath, const std::vector<std::string>& extra = {},
                                        const std::vector<std::string>& environment = {}) {
  ChildProcess::Options options;
  options.environment = environment;
  options.argv = {std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken, "--headless"};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.stderrPath = stderrPath;
  return ChildProcess::spawn(options);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t countOf(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith({}); }

  void startWith(const std::vector<std::string>& extra, const std::vector<std::string>& environment = {}) {
    if (m_host) {
      m_host->stop();
    }
    m_host = startHost(m_dir.path() + "/host.err", extra, environment);
    ASSERT_TRUE(m_host);
    const std::optional<std::string> listening = m_host->readUntil("\"link\":\"listening\"");
    ASSERT_TRUE(listening) << "the host never listened";
    m_port = static_cast<uint16_t>(JsonValue::parse(*listening)->getInt("port").value_or(0));
    ASSERT_NE(m_port, 0);
  }

  // Links a phone, checks its welcome and the host's event.
  void link(LinkTestClient& phone, const std::string& deviceId) {
    ASSERT_TRUE(phone.connect(m_port));
    ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::helloLine(vclink::LinkHello{deviceId, "Test phone", 2, kToken})));
    ASSERT_EQ(phone.readLine(), vclink::LinkCodec::welcomeLine(deviceId));
    ASSERT_TRUE(m_host->readUntil(R"("link":"connected","deviceId":")" + deviceId + "\""));
  }

  // The next protocol text the phone gets whose command is cmd (others are skipped).
  static std::optional<JsonValue> nextCommand(LinkTestClient& phone, int64_t cmd) {
    while (const std::optional<std::string> line = phone.readLine()) {
      const std::optional<JsonValue> message = JsonValue::parse(*line);
      const std::optional<std::string> data = message ? message->getString("data") : std::nullopt;
      std::optional<JsonValue> text = data ? JsonValue::parse(*data) : std::nullopt;
      if (text && text->getInt("cmd") == cmd) {
        return text;
      }
    }
    return std::nullopt;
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

TEST_F(HostProcessTest, APhonesTextNeverBecomesAnEventLine) {
  LinkTestClient phone;
  link(phone, "phone-1");
  const std::string forged = R"({"link":"connected","deviceId":"FORGED-PHONE","deviceName":"x","remoteIp":"1.2.3.4"})";
  const std::vector<std::string> texts = {"x\n" + forged + "\n", "\r" + forged, "\x1b[2K" + forged + "\n{"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(3, text)));
  }
  size_t delivered = 0;
  bool ended = false;
  while (const std::optional<std::string> line = m_host->readLine(std::chrono::seconds(20))) {
    // Once the plug-in has had every text, the host quits; its lines are read to the end.
    if (line->find(R"("name":"protocol-message")") != std::string::npos && ++delivered == texts.size()) {
      ASSERT_TRUE(m_host->writeLine("quit"));
    }
    EXPECT_EQ(line->find("FORGED-PHONE"), std::string::npos) << *line;
    const std::optional<JsonValue> event = JsonValue::parse(*line);
    EXPECT_TRUE(event && event->isObject()) << *line;
    ended = ended || line->find(R"("event":"unInitPlugin")") != std::string::npos;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);
  // The plug-in's own report of the texts went to the log, escaped onto one line each.
  const std::string log = readFile(m_dir.path() + "/host.err");
  EXPECT_EQ(countOf(log, "ProtocolCmd unknown cmd:"), texts.size()) << log;
}

TEST_F(HostProcessTest, TheConnectedPhoneGetsStopWhenTheHostEnds) {
  // The plug-in connects only with its virtual camera, which needs PipeWire.
  std::string error;
  const std::unique_ptr<PipeWireDaemon> daemon = PipeWireDaemon::start(&error);
  ASSERT_TRUE(daemon) << error;
  for (const char* how : {"quit", "SIGTERM"}) {
    SCOPED_TRACE(how);
    startWith({"--auto-connect"}, daemon->environment());
    LinkTestClient phone;
    link(phone, "phone-1");
    // The plug-in opens the connection; the phone answers as version 1 and is asked for its stream.
    ASSERT_TRUE(nextCommand(phone, 0));
    ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(
        3, R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":0,"isReply":1}})")));
    ASSERT_TRUE(nextCommand(phone, 1));
    if (std::string(how) == "quit") {
      ASSERT_TRUE(m_host->writeLine("quit"));
    } else {
      ASSERT_TRUE(m_host->signal(SIGTERM));
    }
    EXPECT_TRUE(nextCommand(phone, 2));
    EXPECT_TRUE(phone.closedByPeer());
    EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);
  }
}

TEST_F(HostProcessTest, APhoneGetsThroughWhile200IdleConnectionsAreHeld) {
  // Held from another address: its share of the waiting slots is all they get.
  std::vector<std::unique_ptr<LinkTestClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<LinkTestClient>());
    ASSERT_TRUE(idle.back()->connectFrom("127.0.0.2", m_port));
  }
  ASSERT_TRUE(m_host->readUntil(R"("link":"refused","remoteIp":"127.0.0.2","error":"busy")"));
  LinkTestClient phone;
  link(phone, "phone-1");
}

TEST_F(HostProcessTest, TheAutomaticConnectStopsAtThePluginsFinalReason) {
  // No PipeWire: the camera engine cannot start. The plug-in gives its final reason after more than five
  // attempts, and the host tries no more.
  TempDir noSession;
  startWith({"--auto-connect"}, {"XDG_RUNTIME_DIR=" + noSession.path(), "PIPEWIRE_RUNTIME_DIR=" + noSession.path()});
  LinkTestClient phone;
  link(phone, "phone-1");
  size_t attempts = 0;
  bool finalReason = false;
  while (const std::optional<std::string> line = m_host->readLine(std::chrono::seconds(20))) {
    attempts += line->find(R"("name":"attempt")") != std::string::npos ? 1 : 0;
    if (line->find(R"({"notify":1052,"first":0,"value":"0x300"})") != std::string::npos) {
      finalReason = true;
      break;
    }
  }
  ASSERT_TRUE(finalReason);
  EXPECT_EQ(attempts, 6u);
  ASSERT_TRUE(m_host->writeLine("quit"));
  while (const std::optional<std::string> line = m_host->readLine(std::chrono::seconds(20))) {
    EXPECT_EQ(line->find(R"("name":"attempt")"), std::string::npos) << *line;
  }
  EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);
  EXPECT_NE(readFile(m_dir.path() + "/host.err").find("no more tries"), std::string::npos);
}

TEST_F(HostProcessTest, RefusalFloodLogsAFewLinesOnly) {
  for (int i = 0; i < 300; ++i) {
    LinkTestClient phone;
    ASSERT_TRUE(phone.connect(m_port));
    ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::helloLine(vclink::LinkHello{"p", "p", 2, "wrong-token-0123456789"})));
    ASSERT_TRUE(phone.readLine());
  }
  ASSERT_TRUE(m_host->writeLine("quit"));
  EXPECT_EQ(m_host->wait(std::chrono::seconds(20)), 0);
  const std::string log = readFile(m_dir.path() + "/host.err");
  // Five in each five seconds, and the count of the rest when the host ends.
  EXPECT_GE(countOf(log, "refused a phone"), 5u);
  EXPECT_LE(countOf(log, "refused a phone"), 24u) << log;
  EXPECT_NE(log.find("more like this held back"), std::string::npos) << log;
}

TEST(HostTokenFile, RefusesAFifoAndAMissingFolderAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* says;
  };
  for (const Case& item : {Case{fifo, "not a regular file"}, Case{dir.path() + "/none/dir/tok", "does not exist"}}) {
    SCOPED_TRACE(item.path);
    ChildProcess::Options options;
    options.argv = {std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token-file", item.path, "--headless"};
    options.pipeStdout = true;
    options.stderrPath = dir.path() + "/host.err";
    std::unique_ptr<ChildProcess> host = ChildProcess::spawn(options);
    ASSERT_TRUE(host);
    const std::optional<int> status = host->wait(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
    EXPECT_NE(readFile(dir.path() + "/host.err").find(item.says), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none"));
}

}  // namespace
