/*
 * Runs the real vcam-host as a child process and plays the phone against it over loopback TCP.
 * GuidePhone turns the byte stream into lines and hands back protocol texts by their code, while
 * the test keeps the order of the exchange: link, handshake, stream request, camera packets,
 * camera list and status, stop. What the host itself noticed is read from its standard output, and
 * "quit" on its standard input ends it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "SrtpStreamer.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDaemon.h"
#include "support/TestSupport.h"
#include "vcam-link/Base64.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/SecureRandom.h"
#include "vcam-link/TcpSocket.h"

// A phone written from docs/protocol.md (and docs/host-link.md for the link) alone, against the real
// host with the plug-in: if it gets a stream decoded, the pages are enough to write a phone. Only the
// camera's packets come from the simulator's streamer; every protocol text is written here by hand.
namespace {

using vclink::JsonValue;

// The host gets this on its command line and the phone repeats it in its hello line, so both must
// use the same constant.
constexpr char kToken[] = "guide-test-token-0123456789";
// Limits one connect, one write or one line read, not a whole exchange.
constexpr int kWaitMs = 30000;

// A blocking client for one thread: it has no reader in the background, so heartbeats are answered
// only while receive() runs.
class GuidePhone {
 public:
  // Each step runs only if the one before it worked. The first line back must contain "welcome"; a
  // timeout or closed connection turns into an empty string, which fails the search and returns
  // false.
  bool link(uint16_t port) {
    std::string error;
    m_fd = vclink::TcpSocket::connect("127.0.0.1", port, kWaitMs, &error);
    return m_fd && writeLine(vclink::LinkCodec::helloLine({"guide-phone", "Guide phone", 2, kToken})) &&
           readLine().value_or("").find("\"welcome\"") != std::string::npos;
  }
  bool send(const std::string& text) { return writeLine(vclink::LinkCodec::serviceLine(3, text)); }
  // The next protocol text with this code; heartbeats met on the way are answered, as the page asks.
  std::optional<JsonValue> receive(int cmd) {
    // Texts with other codes are dropped, not kept, so calls must follow the order in which the
    // host sends: a 5 that came before the awaited 3 would be lost to a later receive(5). The time
    // limit starts anew with each line.
    while (const std::optional<std::string> line = readLine()) {
      const vclink::LinkCodec::HostLine parsed = vclink::LinkCodec::parseHostLine(*line);
      // Lines of the link itself carry no protocol text and do not end the search.
      if (parsed.kind != vclink::LinkCodec::HostLineKind::SERVICE) {
        continue;
      }
      // A service line whose data is not JSON ends the search at once, so the caller's assertion
      // fails without waiting for the limit.
      std::optional<JsonValue> text = JsonValue::parse(parsed.service.data);
      if (!text) {
        return std::nullopt;
      }
      // A text without a cmd becomes -1, which matches no code the test asks for.
      const int64_t code = text->getInt("cmd").value_or(-1);
      if (code == 13) {
        send(R"({"ver":"1","cmd":13})");
      }
      if (code == cmd) {
        return text;
      }
    }
    return std::nullopt;
  }

 private:
  // Adds the newline that ends a line, so callers pass the line without one.
  bool writeLine(const std::string& line) { return vclink::TcpSocket::writeAll(m_fd.get(), line + "\n", kWaitMs); }
  std::optional<std::string> readLine() {
    // Fixed once before the loop, so a line that trickles in by pieces cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // One read may bring several lines; if a full one is already buffered, the socket is not
    // touched.
    while (m_buffer.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd ready{m_fd.get(), POLLIN, 0};
      char bytes[4096];
      // The check for time left must come first, because a negative timeout makes poll wait
      // without limit. A poll result of 0 is a timeout and -1 an error; both give up.
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
        return std::nullopt;
      }
      const ssize_t got = ::read(m_fd.get(), bytes, sizeof bytes);
      // 0 means the host closed the connection. An unfinished line stays in the buffer and is not
      // returned.
      if (got <= 0) {
        return std::nullopt;
      }
      m_buffer.append(bytes, static_cast<size_t>(got));
    }
    const size_t end = m_buffer.find('\n');
    std::string line = m_buffer.substr(0, end);
    // The newline goes too: from "a\nbc" the caller gets "a" and "bc" stays for the next call.
    m_buffer.erase(0, end + 1);
    return line;
  }

  vclink::UniqueFd m_fd;
  std::string m_buffer;
};

TEST(ProtocolGuide, APhoneWrittenFromThePageGetsItsStreamDecoded) {
  std::string error;
  const std::unique_ptr<PipeWireDaemon> pipeWire = PipeWireDaemon::start(&error);
  ASSERT_TRUE(pipeWire) << error;
  TempDir dir;
  ChildProcess::Options hostOptions;
  // Port 0 lets the host take a free port, which it then reports in its "listening" line.
  hostOptions.argv = {
      std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken, "--headless", "--auto-connect"};
  hostOptions.environment = pipeWire->environment();
  // Standard input is needed for the closing "quit" and standard output for the event lines;
  // errors go to a file that is shown if the exit code is wrong.
  hostOptions.pipeStdin = true;
  hostOptions.pipeStdout = true;
  hostOptions.stderrPath = dir.path() + "/host.err";
  const std::unique_ptr<ChildProcess> host = ChildProcess::spawn(hostOptions, &error);
  ASSERT_TRUE(host) << error;
  // Connecting before this line would be too early, and the port is not known until it arrives.
  const std::optional<std::string> listening = host->readUntil(R"("link":"listening")");
  ASSERT_TRUE(listening);
  const auto port = static_cast<uint16_t>(JsonValue::parse(*listening)->getInt("port").value_or(0));

  GuidePhone phone;
  ASSERT_TRUE(phone.link(port));
  // The plug-in opens (auto-connect); a status request before the handshake is out of order.
  const std::optional<JsonValue> opening = phone.receive(0);
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->find("data")->getInt("isReply"), 0);
  // Tests bit 0 alone, so a mask with further formats passes as well: 3 & 1 is 1. The announcement
  // below uses mediaFormat 1.
  EXPECT_EQ(opening->find("data")->getInt("supportedMediaFormat").value_or(0) & 1, 1);
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":5})"));
  const std::optional<JsonValue> refused = phone.receive(65535);
  ASSERT_TRUE(refused);
  // The refusal names the reason in code and repeats the refused command in cmd, which ties it to
  // the status request.
  EXPECT_EQ(refused->find("data")->getInt("code"), 4);
  EXPECT_EQ(refused->find("data")->getInt("cmd"), 5);

  // isReply is 1 here, where the plug-in's opening handshake had 0.
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":0,"data":{"minL":1,"maxL":1,"heartbeat":1,"isReply":1}})"));
  const std::optional<JsonValue> request = phone.receive(1);
  ASSERT_TRUE(request);
  const int64_t streamPort = request->find("data")->getInt("port").value_or(0);
  // Stops a missing port, read as 0, before the value is cast to 16 bits and used as the camera's
  // target.
  ASSERT_GT(streamPort, 0);

  // 30 fresh random bytes in base64: the SRTP master key and salt.
  const std::string key = vclink::Base64::encode(vclink::SecureRandom::bytes(30).value_or(""));
  vcamphone::SrtpStreamer camera(vcamphone::SrtpStreamer::Settings{});
  vcamphone::StreamInfo info;
  ASSERT_TRUE(camera.start("127.0.0.1", static_cast<uint16_t>(streamPort), key, false, &info, &error)) << error;
  // Port and key must be the ones the camera was just started with, since the receiver decrypts
  // with the key announced here.
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":1,"data":{"prefix":"srtp://","url":"127.0.0.1","port":)" +
                         std::to_string(streamPort) + R"(,"w":640,"h":360,"cameraId":0,"key":")" + key +
                         R"(","mediaFormat":1}})"));
  // Both requests come once the plug-in's decoder runs on the stream's first packets.
  ASSERT_TRUE(phone.receive(3)) << "no camera list request: the stream did not open";
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":3,"data":[{"cameraId":0}]})"));
  ASSERT_TRUE(phone.receive(5));
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":5,"data":{"cameraId":0,"zoom":{"ability":1,"state":10,"max":80}}})"));
  EXPECT_TRUE(host->readUntil(R"("value":"0x10103")"));

  // The camera still sends at this point, so the connection ends because of the command and not
  // because the packets dried up.
  ASSERT_TRUE(phone.send(R"({"ver":"1","cmd":2})"));
  EXPECT_TRUE(host->readUntil(R"("value":"0x10003")")) << "the phone's Stop did not end the connection";
  camera.stop();
  ASSERT_TRUE(host->writeLine("quit"));
  EXPECT_EQ(host->wait(std::chrono::seconds(30)), 0) << readFile(hostOptions.stderrPath);
}

}  // namespace
