/*
 * Checks the callback table that HostCore_Register installs, the calls that consult it, and the
 * prefix and length limit of plugin log lines. The table is shared by the whole process, so tests
 * that register callbacks on their stack clear it with a null registration before returning. The
 * last HostCore test runs a logging thread against a replacing thread to pin down when
 * registration may return.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "host/PluginLog.h"
#include "hostcore/HostCore.h"
#include "support/TestSupport.h"

namespace {

// Binds to the wildcard address without address reuse, so a port already held by another UDP
// socket makes it fail. The probe socket is closed before returning and does not occupy the port
// for the next check.
bool canBindUdp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

TEST(HostCore, DefaultsWithNothingRegistered) {
  // Clears the table first, so the defaults hold whatever ran before in this process.
  HostCore_Register(nullptr);
  EXPECT_EQ(ServiceManager_SendServiceMsg("phone", 3, "{}", 2), -1);
  EXPECT_EQ(Discovery_GetDeviceName("phone"), nullptr);
  EXPECT_NE(Discovery_IsSameDeviceId("a", "a"), 0);
  EXPECT_EQ(Discovery_IsSameDeviceId("a", "b"), 0);
  // A null id must compare as different from a real one.
  EXPECT_EQ(Discovery_IsSameDeviceId(nullptr, "b"), 0);
  EXPECT_EQ(Cloud_IsDecoderDeviceBlackList(0x8086, 0x1234, 2), 0);
  EXPECT_FALSE(IsDebug());
}

TEST(HostCore, RegisteredTransportAndNamesAreUsed) {
  struct Seen {
    std::string device, text;
    int service = 0;
  } seen;
  HostCoreCallbacks callbacks{};
  callbacks.context = &seen;
  // The lambdas capture nothing so that they convert to plain function pointers; their state
  // travels through context instead.
  callbacks.sendServiceMsg = [](void* context, const char* device, unsigned char service, const char* text,
                                int length) {
    auto* s = static_cast<Seen*>(context);
    // Copies are kept because the expectations run after the call has returned.
    s->device = device;
    s->service = service;
    // The text is taken by its length, not by a terminator: the 10 passed below is exactly the
    // size of {"cmd":13}.
    s->text.assign(text, static_cast<size_t>(length));
    return 7;
  };
  callbacks.deviceName = [](void*, const char* device, char* name, size_t capacity) {
    if (std::string(device) != "phone") {
      // Refusing a name must surface as a null pointer to the caller, which the lookup of "other"
      // checks.
      return false;
    }
    snprintf(name, capacity, "Pixel");
    return true;
  };
  HostCore_Register(&callbacks);
  // 7 differs from the -1 given with nothing registered, so it shows that the callback's own
  // result is passed through.
  EXPECT_EQ(ServiceManager_SendServiceMsg("phone", 3, "{\"cmd\":13}", 10), 7);
  EXPECT_EQ(seen.device, "phone");
  EXPECT_EQ(seen.service, 3);
  EXPECT_EQ(seen.text, "{\"cmd\":13}");
  ASSERT_NE(Discovery_GetDeviceName("phone"), nullptr);
  EXPECT_STREQ(Discovery_GetDeviceName("phone"), "Pixel");
  EXPECT_EQ(Discovery_GetDeviceName("other"), nullptr);
  // seen is about to go out of scope, so the table must stop pointing at it.
  HostCore_Register(nullptr);
}

TEST(HostCore, UdpPortAndItsNeighbourAreFree) {
  for (int i = 0; i < 5; ++i) {
    const uint16_t port = Utils_GetAvailableUdpPort();
    ASSERT_NE(port, 0);
    // This also fails if the port search still holds its own socket on the port when it returns.
    EXPECT_TRUE(canBindUdp(port));
    EXPECT_TRUE(canBindUdp(static_cast<uint16_t>(port + 1)));
  }
}

TEST(PluginLog, PrefixesBaseNameAndLineCutAtEitherSeparator) {
  EXPECT_STREQ(pluginLogBaseName("a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(pluginLogBaseName("C:\\src\\x\\View.cpp"), "View.cpp");
  EXPECT_STREQ(pluginLogBaseName("mixed\\dir/File.cpp"), "File.cpp");
  EXPECT_STREQ(pluginLogBaseName("plain.cpp"), "plain.cpp");
  EXPECT_STREQ(pluginLogBaseName(nullptr), "");

  LogCapture capture;
  pluginLogPrint(2, "Tag", "dir\\sub/Source.cpp", 42, "hello %s %d", "world", 5);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].tag, "Tag");
  EXPECT_EQ(lines[0].message, "Source.cpp:42 hello world 5");
}

TEST(PluginLog, LongMessagesAreCutAt2047Characters) {
  LogCapture capture;
  const std::string big(5000, 'x');
  // The prefix counts towards the limit: "f.cpp:1 " takes 8 characters, leaving 2039 of the 10000
  // x's.
  pluginLogPrint(3, "Tag", "f.cpp", 1, "%s%s", big.c_str(), big.c_str());
  pluginLogPrint(3, "Tag", "f.cpp", 1, "%s", static_cast<const char*>(nullptr) ? "" : "null-safe");
  const auto lines = capture.lines();
  // The short message must still arrive as its own line after the cut one.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message.size(), 2047u);
  EXPECT_EQ(lines[0].message.rfind("f.cpp:1 xxx", 0), 0u);
}

namespace {

// A log sink that another thread is inside of, held there until the test lets it go.
struct HeldSink {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // Atomic because the replacing thread reads it without taking the mutex that guards entered and
  // released.
  std::atomic<bool> done{false};

  static void log(void* context, int, const char*, const char*) {
    auto* self = static_cast<HeldSink*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->entered = true;
    self->changed.notify_all();
    // Waiting gives up the mutex, which lets the test take it to set released while this call is
    // still inside the sink.
    self->changed.wait(lock, [self] { return self->released; });
    self->done.store(true);
  }
};

void reRegisteringSink(void*, int, const char*, const char*) { HostCore_Register(nullptr); }

}  // namespace

// Whoever replaces the callbacks may free their context at once: a call still inside the old sink on
// another thread ends first. A sink that re-registers from within its own call does not wait for itself.
TEST(HostCore, RegisterReturnsOnlyAfterCallsIntoTheReplacedSinkEnded) {
  HeldSink sink;
  HostCoreCallbacks callbacks{};
  callbacks.context = &sink;
  callbacks.log = &HeldSink::log;
  HostCore_Register(&callbacks);
  std::thread logger([] { Winlog_Print(2, "test", "held"); });
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    // Without this wait the replacer could clear the table before the logger reached the sink, and
    // nothing would be held.
    sink.changed.wait(lock, [&] { return sink.entered; });
  }
  std::atomic<bool> returned{false};
  // A plain bool is enough: it is written before the thread ends and read only after the join.
  bool sinkDoneAtReturn = false;
  // Registration blocks until the sink is let go, and this thread is the one that lets it go, so
  // calling it here would deadlock.
  std::thread replacer([&] {
    HostCore_Register(nullptr);
    sinkDoneAtReturn = sink.done.load();
    returned.store(true);
  });
  {
    // Gives a wrong early return its chance to show before the sink is let go.
    std::unique_lock<std::mutex> lock(sink.mutex);
    // With correct code this runs its full 50 ms, because returned cannot become true while the
    // sink is held.
    sink.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return returned.load(); });
    sink.released = true;
    sink.changed.notify_all();
  }
  logger.join();
  replacer.join();
  EXPECT_TRUE(sinkDoneAtReturn);

  // Starting from an empty table also drops the context pointer to the held sink.
  callbacks = HostCoreCallbacks{};
  callbacks.log = &reRegisteringSink;
  HostCore_Register(&callbacks);
  Winlog_Print(2, "test", "re-registers");  // would hang if the sink waited for its own call
  HostCore_Register(nullptr);
}
