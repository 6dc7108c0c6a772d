#include "hostcore/HostCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace {

// Callbacks are copied under the lock and called outside it, so a sink may log or re-register. Each call
// is counted with the registration it copied: HostCore_Register returns only once no call of an older
// registration runs on another thread, so whoever registered may free the callbacks' context after it.
std::mutex g_lock;
std::condition_variable g_callEnded;
HostCoreCallbacks g_callbacks{};
uint64_t g_registration = 0;
std::map<uint64_t, int> g_callsByRegistration;
thread_local int t_callsOnThisThread = 0;
bool g_debug = false;

class CallScope {
 public:
  CallScope() {
    std::lock_guard<std::mutex> guard(g_lock);
    callbacks = g_callbacks;
    m_registration = g_registration;
    ++g_callsByRegistration[m_registration];
    ++t_callsOnThisThread;
  }
  ~CallScope() {
    std::lock_guard<std::mutex> guard(g_lock);
    --t_callsOnThisThread;
    const auto calls = g_callsByRegistration.find(m_registration);
    if (--calls->second == 0) {
      g_callsByRegistration.erase(calls);
    }
    g_callEnded.notify_all();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  HostCoreCallbacks callbacks;

 private:
  uint64_t m_registration = 0;
};

// Calls of registrations up to `registration` still running, not counting the caller's own (a sink that
// re-registers cannot wait for itself).
int olderCallsElsewhere(uint64_t registration) {
  int calls = 0;
  for (auto it = g_callsByRegistration.begin(); it != g_callsByRegistration.end() && it->first <= registration; ++it) {
    calls += it->second;
  }
  return calls - t_callsOnThisThread;
}

class UdpSocket {
 public:
  UdpSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to the port on every address (what a stream receiver will do); 0 lets the kernel choose.
  uint16_t bind(uint16_t port) {
    if (m_fd < 0) {
      return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return 0;
    }
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

 private:
  int m_fd;
};

}  // namespace

extern "C" {

void Winlog_Print(int level, const char* tag, const char* message) {
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.log != nullptr) {
    callbacks.log(callbacks.context, level, tag != nullptr ? tag : "", message != nullptr ? message : "");
    return;
  }
  std::fprintf(stderr, "[%d][%s] %s\n", level, tag != nullptr ? tag : "", message != nullptr ? message : "");
}

int ServiceManager_SendServiceMsg(const char* deviceId, unsigned char service, const char* text, int length) {
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.sendServiceMsg == nullptr) {
    return -1;
  }
  return callbacks.sendServiceMsg(callbacks.context, deviceId, service, text, length);
}

int ServiceManager_GetServiceVersion(const char* deviceId, unsigned char service) {
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.serviceVersion == nullptr) {
    return 1;
  }
  return callbacks.serviceVersion(callbacks.context, deviceId, service);
}

const char* Discovery_GetDeviceName(const char* deviceId) {
  thread_local std::string name;
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.deviceName == nullptr || deviceId == nullptr) {
    return nullptr;
  }
  char buffer[512] = {};
  if (!callbacks.deviceName(callbacks.context, deviceId, buffer, sizeof buffer)) {
    return nullptr;
  }
  buffer[sizeof buffer - 1] = '\0';
  name = buffer;
  // The name stays valid until this thread's next call: the analyzer takes the thread_local for a local.
  return name.c_str();  // NOLINT(clang-analyzer-cplusplus.InnerPointer)
}

int Discovery_IsSameDeviceId(const char* first, const char* second) {
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.sameDevice != nullptr) {
    return callbacks.sameDevice(callbacks.context, first, second);
  }
  if (first == nullptr || second == nullptr) {
    return 0;
  }
  return std::strcmp(first, second) == 0 ? 1 : 0;
}

uint16_t Utils_GetAvailableUdpPort(void) {
  // Random even candidates in the dynamic range, so that two callers rarely pick the same pair;
  // both sockets are held while checking, then released for the caller to bind.
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(49152 / 2, 65534 / 2 - 1);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto candidate = static_cast<uint16_t>(pick(random) * 2);
    UdpSocket data;
    UdpSocket control;
    if (data.bind(candidate) == candidate && control.bind(static_cast<uint16_t>(candidate + 1)) == candidate + 1) {
      return candidate;
    }
  }
  return 0;
}

bool IsDebug(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_debug;
}

int Cloud_IsDecoderDeviceBlackList(uint32_t vendorId, uint32_t deviceId, int kind) {
  const CallScope call;
  const HostCoreCallbacks& callbacks = call.callbacks;
  if (callbacks.decoderBlackList == nullptr) {
    return 0;
  }
  return callbacks.decoderBlackList(callbacks.context, vendorId, deviceId, kind);
}

void HostCore_Register(const HostCoreCallbacks* callbacks) {
  std::unique_lock<std::mutex> lock(g_lock);
  g_callbacks = callbacks != nullptr ? *callbacks : HostCoreCallbacks{};
  const uint64_t replaced = g_registration++;
  g_callEnded.wait(lock, [replaced] { return olderCallsElsewhere(replaced) <= 0; });
}

void HostCore_SetDebug(bool debug) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_debug = debug;
}

}  // extern "C"
