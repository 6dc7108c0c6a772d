#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LinkServer.h"
#include "LinkTestClient.h"
#include "vcam-link/JsonValue.h"
#include "vcam-link/LinkCodec.h"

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
    std::string error;
    vcamhost::LinkServerOptions options;
    options.helloTimeoutMs = 300;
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
