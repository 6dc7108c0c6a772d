#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PipeWireDaemon.h"
#include "support/TestSupport.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/UniqueFd.h"

// The simulator's faults against the real host with the plug-in (and its camera on a private PipeWire
// daemon): each connection ends in a clean stop with its reason told to the host, and the host serves
// the next phone.
namespace {

using vclink::JsonValue;

constexpr char kToken[] = "fault-test-token-0123456789";
constexpr auto kWait = std::chrono::seconds(30);

class PhoneFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_pipeWire = PipeWireDaemon::start(&error);
    ASSERT_TRUE(m_pipeWire) << error;
    ChildProcess::Options options;
    options.argv = {
        std::string(VC_BIN_DIR) + "/vcam-host", "--port", "0", "--token", kToken, "--headless", "--auto-connect"};
    options.environment = m_pipeWire->environment();
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.stderrPath = m_dir.path() + "/host.err";
    m_host = ChildProcess::spawn(options, &error);
    ASSERT_TRUE(m_host) << error;
    const std::optional<std::string> listening = m_host->readUntil(R"("link":"listening")", kWait);
    ASSERT_TRUE(listening);
    m_port = std::to_string(JsonValue::parse(*listening)->getInt("port").value_or(0));
  }

  void TearDown() override {
    if (m_host) {
      m_host->writeLine("quit");
      EXPECT_TRUE(m_host->readUntil(R"("event":"unInitPlugin")", kWait));
      EXPECT_EQ(m_host->wait(kWait), 0) << "the host did not end cleanly; see " << m_dir.path() << "/host.err";
    }
  }

  std::unique_ptr<ChildProcess> startPhone(const std::string& deviceId, const std::vector<std::string>& faults) {
    ChildProcess::Options options;
    options.argv = {std::string(VC_BIN_DIR) + "/vcam-phone",
                    "--port",
                    m_port,
                    "--token",
                    kToken,
                    "--device-id",
                    deviceId,
                    "--size",
                    "320x180"};
    options.argv.insert(options.argv.end(), faults.begin(), faults.end());
    options.pipeStdout = true;
    options.stderrPath = m_dir.path() + "/" + deviceId + ".err";
    return ChildProcess::spawn(options);
  }

  // The host's lines up to the one holding the fragment (included); empty when it never came.
  std::vector<std::string> hostLinesUntil(const std::string& fragment) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> line = m_host->readLine(kWait);
      if (!line) {
        break;
      }
      lines.push_back(*line);
      m_seen.push_back(*line);
      if (line->find(fragment) != std::string::npos) {
        return lines;
      }
    }
    ADD_FAILURE() << "the host never printed " << fragment;
    return {};
  }

  static std::string state(const std::string& deviceId, const char* value) {
    return R"({"notify":1042,"first":")" + deviceId + R"(","value":")" + value + R"("})";
  }

  TempDir m_dir;
  std::unique_ptr<PipeWireDaemon> m_pipeWire;
  std::unique_ptr<ChildProcess> m_host;
  std::string m_port;
  std::vector<std::string> m_seen;  // every host line read so far
};

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  bool streamsFirst;       // the stream runs before the fault ends the connection
  const char* userAction;  // a host command that ends the connection, or null
  const char* reason;      // the 1052 value that follows the disconnection, or null for none
  // Streams that stop end this soon after the phone's fault event (their picture or read time-out, 5 s, and
  // the stop's round trip); 0: not timed. Not timed in sanitizer builds either: their receive paths fall
  // seconds behind the stream, and a picture watch can only start once the last picture has come.
  double endsWithinSeconds = 0;
};

bool hasArgument(const std::vector<std::string>& arguments, const std::string& wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

TEST_F(PhoneFaultTest, EachFaultEndsWithItsReasonAndTheNextPhoneStreams) {
  // Ten pictures a second keep a sanitizer build's receive path from falling far behind.
  const std::vector<std::string> srtp = {"--transport", "srtp", "--fps", "10"};
  const std::vector<std::string> webrtc = {"--transport", "webrtc", "--fps", "10"};
  const auto over = [](std::vector<std::string> transport, const std::vector<std::string>& fault) {
    transport.insert(transport.end(), fault.begin(), fault.end());
    return transport;
  };
  const std::vector<FaultCase> cases = {
      {"error status while setting up", {"--fault", "error-status=9"}, false, nullptr, "0x307"},
      {"error status without a reason of its own", {"--fault", "error-status=12"}, false, nullptr, "0x301"},
      {"malformed and unknown messages", {"--fault", "malformed"}, true, "disconnect", nullptr},
      // The media stops while the phone still answers. Over SRTP the decoder's read fails: the session ends
      // with reason 0, which the host is not told about. Over WebRTC no picture comes for 5 s: the stream
      // cannot go on (7), which the host hears as a decoder end.
      {"stream dropped, SRTP", over(srtp, {"--fault", "drop-stream=3"}), true, nullptr, nullptr, 9},
      {"stream dropped, WebRTC", over(webrtc, {"--fault", "drop-stream=3"}), true, nullptr, "0x306", 9},
      // The whole phone stalls past the stream's time-out: the media's watch ends the session long before
      // the heartbeat would (40 s), and the phone reads the Stop when it wakes.
      {"phone asleep, SRTP", over(srtp, {"--fault", "sleep=3:10"}), true, nullptr, nullptr, 9},
      {"phone asleep, WebRTC", over(webrtc, {"--fault", "sleep=3:10"}), true, nullptr, "0x306", 9},
      {"link dropped while streaming", {"--fault", "drop-link=2"}, true, nullptr, nullptr},
  };
  int index = 0;
  for (const FaultCase& fault : cases) {
    SCOPED_TRACE(fault.name);
    const std::string deviceId = "fault-phone-" + std::to_string(index++);
    std::unique_ptr<ChildProcess> phone = startPhone(deviceId, fault.faults);
    ASSERT_TRUE(phone);
    EXPECT_FALSE(hostLinesUntil(state(deviceId, "0x10203")).empty());
    if (fault.streamsFirst) {
      EXPECT_FALSE(hostLinesUntil(state(deviceId, "0x10103")).empty());
      EXPECT_TRUE(phone->readUntil(R"("stream":"started")", kWait));
    }
    if (fault.endsWithinSeconds > 0) {
      // Pictures flowed (the window asked for the camera list) before the stream's fault.
      ASSERT_TRUE(phone->readUntil(R"("phone":"received","cmd":3)", kWait));
      ASSERT_TRUE(phone->readUntil(R"("fault":)", kWait));
    }
    const auto faulted = std::chrono::steady_clock::now();
    if (fault.userAction != nullptr) {
      ASSERT_TRUE(m_host->writeLine(fault.userAction));
    }
    EXPECT_FALSE(hostLinesUntil(state(deviceId, "0x10003")).empty());
    if (fault.endsWithinSeconds > 0 && !kSanitizedBuild) {
      EXPECT_LT(std::chrono::steady_clock::now() - faulted, std::chrono::duration<double>(fault.endsWithinSeconds));
    }
    // The reason comes right after the disconnection, or not at all: a marker command closes the window.
    // A stop on one of the plug-in's threads may tell the reason after the host has answered the marker.
    ASSERT_TRUE(m_host->writeLine("marker"));
    std::vector<std::string> after = hostLinesUntil(R"("command":"marker")");
    const auto reasonsIn = [](const std::vector<std::string>& lines) {
      std::vector<std::string> reasons;
      for (const std::string& line : lines) {
        if (line.find(R"("notify":1052)") != std::string::npos) {
          reasons.push_back(JsonValue::parse(line)->getString("value").value_or("?"));
        }
      }
      return reasons;
    };
    std::vector<std::string> reasons = reasonsIn(after);
    if (fault.reason != nullptr && reasons.empty()) {
      reasons = reasonsIn(hostLinesUntil(R"("notify":1052)"));
    }
    EXPECT_EQ(reasons, fault.reason != nullptr ? std::vector<std::string>{fault.reason} : std::vector<std::string>{});
    // A sleeping phone reads nothing until it wakes: the Stop waits for it.
    if (std::any_of(fault.faults.begin(), fault.faults.end(),
                    [](const std::string& argument) { return argument.rfind("sleep=", 0) == 0; })) {
      EXPECT_TRUE(phone->readUntil(R"("fault":"awake")", kWait));
    }
    // A phone that is still there was told to stop.
    if (phone->wait(std::chrono::milliseconds(0)) == std::nullopt && !hasArgument(fault.faults, "drop-link=2")) {
      EXPECT_TRUE(phone->readUntil(R"("phone":"received","cmd":2)", kWait));
    }
    phone->stop();
    const std::string unlinked = R"("link":"disconnected","deviceId":")" + deviceId + "\"";
    bool seen = false;
    for (const std::string& line : m_seen) {
      seen = seen || line.find(unlinked) != std::string::npos;
    }
    EXPECT_TRUE(seen || !hostLinesUntil(unlinked).empty());
  }

  std::unique_ptr<ChildProcess> good = startPhone("good-phone", {});
  ASSERT_TRUE(good);
  EXPECT_FALSE(hostLinesUntil(state("good-phone", "0x10103")).empty());
  ASSERT_TRUE(m_host->writeLine("disconnect"));
  EXPECT_FALSE(hostLinesUntil(state("good-phone", "0x10003")).empty());
}

TEST_F(PhoneFaultTest, APhoneThatLinksAgainSoonAfterLosingItsLinkStreamsWithinASecond) {
  for (const int gapMs : {300, 1000, 3000}) {
    SCOPED_TRACE("gap " + std::to_string(gapMs) + " ms");
    const std::string deviceId = "relink-phone-" + std::to_string(gapMs);
    const std::string linked = R"("link":"connected","deviceId":")" + deviceId + "\"";
    std::unique_ptr<ChildProcess> first = startPhone(deviceId, {});
    ASSERT_TRUE(first);
    ASSERT_FALSE(hostLinesUntil(state(deviceId, "0x10103")).empty());
    // The link drops mid-stream; the phone comes back after its gap (the time is the case, not a wait).
    ASSERT_TRUE(first->signal(SIGKILL));
    first->wait(kWait);
    ASSERT_FALSE(hostLinesUntil(R"("link":"disconnected","deviceId":")" + deviceId + "\"").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    std::unique_ptr<ChildProcess> second = startPhone(deviceId, {});
    ASSERT_TRUE(second);
    ASSERT_FALSE(hostLinesUntil(linked).empty());
    const auto since = std::chrono::steady_clock::now();
    ASSERT_FALSE(hostLinesUntil(state(deviceId, "0x10103")).empty());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms from the new link to the stream";
    // Nothing of the old session (its Stop) came over the new link before the new stream.
    while (const std::optional<std::string> line = second->readLine(kWait)) {
      EXPECT_EQ(line->find(R"("phone":"received","cmd":2)"), std::string::npos) << *line;
      if (line->find(R"("stream":"started")") != std::string::npos) {
        break;
      }
    }
    ASSERT_TRUE(m_host->writeLine("disconnect"));
    ASSERT_FALSE(hostLinesUntil(state(deviceId, "0x10003")).empty());
    second->stop();
  }
}

size_t lineCount(const std::string& path) {
  std::ifstream in(path);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    ++count;
  }
  return count;
}

TEST_F(PhoneFaultTest, AFloodOfBadPacketsWritesAFewLogLinesOnly) {
  std::unique_ptr<ChildProcess> phone = startPhone("flooded-phone", {});
  ASSERT_TRUE(phone);
  const std::optional<std::string> started = phone->readUntil(R"("stream":"started")", kWait);
  ASSERT_TRUE(started);
  const int64_t port = JsonValue::parse(*started)->getInt("port").value_or(0);
  ASSERT_GT(port, 0);
  ASSERT_FALSE(hostLinesUntil(state("flooded-phone", "0x10103")).empty());

  // Counted from when the stream's start has been logged.
  ASSERT_TRUE(m_host->writeLine("marker"));
  ASSERT_FALSE(hostLinesUntil(R"("command":"marker")").empty());
  const std::string log = m_dir.path() + "/host.err";
  const size_t before = lineCount(log);
  // Five seconds of datagrams that are not the phone's stream: RTP-looking with a bad tag, and noise.
  vclink::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket.valid());
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string packet(200, '\x5a');
  packet[0] = '\x80';
  packet[1] = '\x60';
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (uint16_t sequence = 0; std::chrono::steady_clock::now() < end; ++sequence) {
    packet[2] = static_cast<char>(sequence >> 8);
    packet[3] = static_cast<char>(sequence & 0xFF);
    packet[sequence % 7 == 0 ? 0 : 150] = static_cast<char>(sequence);
    if (::sendto(socket.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) > 0) {
      ++sent;
    }
  }
  ASSERT_GT(sent, 10000u);
  // The host still serves: a marker command comes back after the flood's lines.
  ASSERT_TRUE(m_host->writeLine("marker"));
  ASSERT_FALSE(hostLinesUntil(R"("command":"marker")").empty());
  EXPECT_LE(lineCount(log) - before, 36u) << "after " << sent << " bad datagrams";
  phone->stop();
}

}  // namespace
