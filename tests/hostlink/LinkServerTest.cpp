#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkServer.h"
#include "LinkTestClient.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/UniqueFd.h"

namespace {

using vcamhost::LinkPeer;
using vcamhost::LinkServer;
using vclink::JsonValue;

constexpr char kToken[] = "correct-token-0123456789";

// Records what the server reports; tests wait on it with a generous bound.
class RecordingListener final : public vcamhost::LinkServerListener {
 public:
  void onPhoneLinked(const LinkPeer& phone) override { add("linked " + phone.deviceId); }
  void onServiceMessage(const LinkPeer& phone, int service, const std::string& text) override {
    add("message " + phone.deviceId + " " + std::to_string(service) + " " + text);
  }
  void onPhoneUnlinked(const LinkPeer& phone, const std::string& reason) override {
    add("unlinked " + phone.deviceId + " " + reason);
  }
  void onLinkRefused(const std::string& /*remoteIp*/, const std::string& code, const std::string& /*why*/) override {
    add("refused " + code);
  }
  void onAcceptPaused(const std::string& /*why*/) override { add("paused"); }

  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const std::string& seen) { return seen.rfind(prefix, 0) == 0; }));
  }

  bool waitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& seen : m_events) {
        if (seen == event) {
          return true;
        }
      }
      return false;
    });
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }

 public:
  void clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

std::string helloLine(const std::string& deviceId, const std::string& token = kToken) {
  return vclink::LinkCodec::helloLine(vclink::LinkHello{deviceId, "Phone " + deviceId, 2, token});
}

std::string errorCodeOf(const std::optional<std::string>& line) {
  if (!line) {
    return "<no line>";
  }
  const std::optional<JsonValue> parsed = JsonValue::parse(*line);
  return parsed ? parsed->getString("error").value_or("<not an error>") : "<not JSON>";
}

class LinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcamhost::LinkServerOptions options;
    options.helloTimeoutMs = 300;
    restart(options);
  }

  void restart(const vcamhost::LinkServerOptions& options) {
    std::string error;
    m_server.reset();
    m_server = std::make_unique<LinkServer>(options, *vcamhost::PairingToken::fromText(kToken, &error), m_listener);
    ASSERT_TRUE(m_server->start(&error)) << error;
  }

  // Links a good phone and checks its welcome.
  void link(LinkTestClient& phone, const std::string& deviceId) {
    ASSERT_TRUE(phone.connect(m_server->port()));
    ASSERT_TRUE(phone.sendLine(helloLine(deviceId)));
    const std::optional<std::string> welcome = phone.readLine();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(*welcome, vclink::LinkCodec::welcomeLine(deviceId));
    ASSERT_TRUE(m_listener.waitFor("linked " + deviceId));
  }

  RecordingListener m_listener;
  std::unique_ptr<LinkServer> m_server;
};

struct RefusalCase {
  const char* name;
  std::string bytes;  // what the phone sends first
  const char* code;   // the error line's code
};

TEST_F(LinkServerTest, RefusedLinksGetTheirErrorLineAndTheNextPhoneIsServed) {
  const std::vector<RefusalCase> cases = {
      {"wrong token", helloLine("phone-a", "wrong-token-0123456789") + "\n", "bad-token"},
      {"token of the right length, one character off", helloLine("phone-a", "correct-token-0123456788") + "\n",
       "bad-token"},
      {"not JSON", "hello there\n", "bad-hello"},
      {"JSON but no hello", "{\"service\":3,\"data\":\"{}\"}\n", "bad-hello"},
      {"hello of another link version", "{\"hello\":2,\"deviceId\":\"a\",\"token\":\"x\"}\n", "bad-hello"},
      {"hello without a device id", "{\"hello\":1,\"deviceName\":\"a\",\"token\":\"" + std::string(kToken) + "\"}\n",
       "bad-hello"},
      {"device name with a control character",
       "{\"hello\":1,\"deviceId\":\"a\",\"deviceName\":\"a\\u0007b\",\"token\":\"" + std::string(kToken) + "\"}\n",
       "bad-hello"},
      {"invalid UTF-8", "{\"hello\":1,\"deviceId\":\"\xC3\x28\",\"token\":\"x\"}\n", "bad-hello"},
      {"over-long line without its end", std::string(vclink::LinkCodec::kMaxLineBytes + 1, 'x'), "line-too-long"},
      {"over-long line", std::string(vclink::LinkCodec::kMaxLineBytes + 1, ' ').append("\n"), "line-too-long"},
      {"no hello in time", "", "hello-timeout"},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    LinkTestClient phone;
    ASSERT_TRUE(phone.connect(m_server->port()));
    if (!refusal.bytes.empty()) {
      ASSERT_TRUE(phone.send(refusal.bytes));
    }
    EXPECT_EQ(errorCodeOf(phone.readLine()), refusal.code);
    EXPECT_TRUE(phone.closedByPeer());
    EXPECT_TRUE(m_listener.waitFor(std::string("refused ") + refusal.code));
  }
  LinkTestClient good;
  link(good, "phone-good");
}

TEST_F(LinkServerTest, SecondPhoneIsBusyUntilTheFirstLeaves) {
  LinkTestClient first;
  link(first, "phone-1");
  LinkTestClient second;
  ASSERT_TRUE(second.connect(m_server->port()));
  ASSERT_TRUE(second.sendLine(helloLine("phone-2")));
  EXPECT_EQ(errorCodeOf(second.readLine()), "busy");
  EXPECT_TRUE(second.closedByPeer());

  first.close();
  ASSERT_TRUE(m_listener.waitFor("unlinked phone-1 closed"));
  LinkTestClient third;
  link(third, "phone-2");
}

TEST_F(LinkServerTest, CarriesServiceMessagesBothWays) {
  LinkTestClient phone;
  link(phone, "Phone-X");
  const std::string text = R"({"ver":"1","cmd":13})";
  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(3, text)));
  EXPECT_TRUE(m_listener.waitFor("message Phone-X 3 " + text));

  // Device ids match without regard to letter case; another device is not linked.
  EXPECT_EQ(m_server->send("phone-x", 3, R"({"ver":"1","cmd":0,"data":{"key":"a\"b"}})"), 0);
  EXPECT_EQ(phone.readLine(), vclink::LinkCodec::serviceLine(3, R"({"ver":"1","cmd":0,"data":{"key":"a\"b"}})"));
  EXPECT_EQ(m_server->send("phone-y", 3, text), -1);

  // Another service is answered and dropped; the link stays.
  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(4, text)));
  EXPECT_EQ(errorCodeOf(phone.readLine()), "unknown-service");
  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(3, "second")));
  EXPECT_TRUE(m_listener.waitFor("message Phone-X 3 second"));

  phone.close();
  EXPECT_TRUE(m_listener.waitFor("unlinked Phone-X closed"));
  EXPECT_EQ(m_server->send("Phone-X", 3, text), -1);
}

TEST_F(LinkServerTest, MalformedLineAfterTheHelloClosesTheLink) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"service\":3,"},
      {"no data", "{\"service\":3}"},
      {"data not a string", "{\"service\":3,\"data\":{}}"},
      {"NUL inside the data", "{\"service\":3,\"data\":\"a\\u0000b\"}"},
  };
  int index = 0;
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    const std::string deviceId = "phone-" + std::to_string(index++);
    LinkTestClient phone;
    link(phone, deviceId);
    ASSERT_TRUE(phone.sendLine(line));
    EXPECT_EQ(errorCodeOf(phone.readLine()), "bad-line");
    EXPECT_TRUE(phone.closedByPeer());
    EXPECT_TRUE(m_listener.waitFor("unlinked " + deviceId + " bad-line"));
  }
}

TEST_F(LinkServerTest, LineLimitIsOneMebibyteExactly) {
  LinkTestClient phone;
  link(phone, "phone-long");
  // A service line of 1048576 bytes without its end is carried; one byte more ends the link.
  const std::string head = R"({"service":3,"data":")";
  const std::string tail = R"("})";
  const std::string longest = head + std::string(1048576 - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(longest.size(), 1048576u);
  ASSERT_TRUE(phone.sendLine(longest));
  ASSERT_TRUE(phone.sendLine(vclink::LinkCodec::serviceLine(3, "after the longest")));
  EXPECT_TRUE(m_listener.waitFor("message phone-long 3 after the longest"));
  ASSERT_TRUE(phone.sendLine(head + std::string(1048577 - head.size() - tail.size(), 'a') + tail));
  EXPECT_EQ(errorCodeOf(phone.readLine()), "line-too-long");
  EXPECT_TRUE(m_listener.waitFor("unlinked phone-long line-too-long"));
}

TEST_F(LinkServerTest, ErrorLinesReachAPeerThatHalfClosed) {
  struct HalfCloseCase {
    const char* name;
    bool linkFirst;
    std::string line;
    const char* code;
    const char* unlinked;  // how a linked phone's link ends
  };
  const std::vector<HalfCloseCase> cases = {
      {"bad hello", false, "not a hello", "bad-hello", ""},
      {"wrong token", false, helloLine("phone-h", "wrong-token-0123456789"), "bad-token", ""},
      {"bad line after the welcome", true, "{\"service\":3}", "bad-line", "bad-line"},
      {"unknown service", true, vclink::LinkCodec::serviceLine(7, "x"), "unknown-service", "closed"},
  };
  for (const HalfCloseCase& item : cases) {
    SCOPED_TRACE(item.name);
    // The loss was a race between the answer and the peer's end: many rounds show it.
    for (int round = 0; round < 25; ++round) {
      LinkTestClient phone;
      if (item.linkFirst) {
        link(phone, "phone-h");
      } else {
        ASSERT_TRUE(phone.connect(m_server->port()));
      }
      ASSERT_TRUE(phone.send(item.line + "\n"));
      phone.shutdownWrite();
      ASSERT_EQ(errorCodeOf(phone.readLine()), item.code) << "round " << round;
      phone.close();
      if (item.linkFirst) {
        ASSERT_TRUE(m_listener.waitFor(std::string("unlinked phone-h ") + item.unlinked));
        m_listener.clear();
      }
    }
  }
}

TEST_F(LinkServerTest, IdleConnectionsGiveTheirSlotsUpToAPhone) {
  vcamhost::LinkServerOptions options;
  options.idleSlotMs = 0;  // every waiting connection counts as idle: no waiting in the test
  restart(options);
  for (const size_t held : {size_t{8}, size_t{200}}) {
    SCOPED_TRACE(held);
    std::vector<std::unique_ptr<LinkTestClient>> idle;
    for (size_t i = 0; i < held; ++i) {
      idle.push_back(std::make_unique<LinkTestClient>());
      ASSERT_TRUE(idle.back()->connect(m_server->port()));
    }
    // The idle ones have filled their slots (and some gave them up to each other) before the phone comes.
    ASSERT_TRUE(m_listener.waitFor("refused hello-timeout"));
    LinkTestClient phone;
    link(phone, "phone-" + std::to_string(held));
    phone.close();
    ASSERT_TRUE(m_listener.waitFor("unlinked phone-" + std::to_string(held) + " closed"));
  }
}

TEST_F(LinkServerTest, YoungConnectionsKeepTheirSlotsAndEachAddressHasItsShare) {
  vcamhost::LinkServerOptions options;
  options.idleSlotMs = 60000;
  options.maxPending = 8;
  options.maxPendingPerAddress = 4;
  restart(options);
  std::vector<std::unique_ptr<LinkTestClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<LinkTestClient>());
    ASSERT_TRUE(held.back()->connect(m_server->port()));
  }
  // A fifth from the same address finds its share taken by connections still in their time.
  LinkTestClient fifth;
  ASSERT_TRUE(fifth.connect(m_server->port()));
  EXPECT_EQ(errorCodeOf(fifth.readLine()), "busy");
  // Refused connections still draining hold no slot: another address gets through.
  LinkTestClient elsewhere;
  ASSERT_TRUE(elsewhere.connectFrom("127.0.0.2", m_server->port()));
  ASSERT_TRUE(elsewhere.sendLine(helloLine("phone-far")));
  EXPECT_EQ(elsewhere.readLine(), vclink::LinkCodec::welcomeLine("phone-far"));
}

TEST_F(LinkServerTest, OutOfDescriptorsPausesAcceptingWithOneLogAndNoSpin) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The sanitizer runtime needs descriptors of its own for its checks (it probes memory through a pipe),
  // so a process without any gets false reports; the normal and TSan builds run this.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
#endif
  // Sockets made while descriptors remain; connected once the process has none left for accept().
  std::vector<vclink::UniqueFd> sockets;
  for (int i = 0; i < 3; ++i) {
    sockets.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sockets.back().valid());
  }
  int highest = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) {
      highest = fd;
    }
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  // Closed descriptors below the highest are filled, so none is left.
  std::vector<vclink::UniqueFd> fillers;
  for (;;) {
    vclink::UniqueFd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!filler) {
      break;
    }
    fillers.push_back(std::move(filler));
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(m_server->port());
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  for (const vclink::UniqueFd& socket : sockets) {
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
  }
  EXPECT_TRUE(m_listener.waitFor("paused"));
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  // A measured stretch of time, not a wait for another thread: the server's CPU over it is the figure.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fillers.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  auto seconds = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  EXPECT_LT(seconds(after) - seconds(before), 0.05 * wall);
  EXPECT_EQ(m_listener.count("paused"), 1u);
  // With descriptors again, the waiting connections are taken and a phone is served.
  LinkTestClient phone;
  link(phone, "phone-after");
}

TEST_F(LinkServerTest, StopDeliversTheLastLinesWithinItsBound) {
  LinkTestClient phone;
  link(phone, "phone-1");
  ASSERT_EQ(m_server->send("phone-1", 3, R"({"ver":"1","cmd":2})"), 0);
  m_server->stop();
  EXPECT_EQ(phone.readLine(), vclink::LinkCodec::serviceLine(3, R"({"ver":"1","cmd":2})"));
  EXPECT_TRUE(phone.closedByPeer());

  // A phone that reads nothing holds the stop up for the bound only.
  vcamhost::LinkServerOptions options;
  options.stopDrainMs = 300;
  restart(options);
  LinkTestClient deaf;
  link(deaf, "phone-deaf");
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(m_server->send("phone-deaf", 3, chunk), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  m_server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LinkServerTest, StopEndsTheLinkAndReportsIt) {
  LinkTestClient phone;
  link(phone, "phone-1");
  m_server->stop();
  EXPECT_TRUE(m_listener.waitFor("unlinked phone-1 host-stopping"));
  EXPECT_TRUE(phone.closedByPeer());
}

TEST(LinkServerAddress, RefusesANonLoopbackAddressWithoutTheOption) {
  RecordingListener listener;
  std::string error;
  vcamhost::LinkServerOptions options;
  options.address = "0.0.0.0";
  LinkServer server(options, *vcamhost::PairingToken::fromText(kToken, &error), listener);
  EXPECT_FALSE(server.start(&error));
  EXPECT_NE(error.find("--allow-remote"), std::string::npos) << error;
}

}  // namespace
