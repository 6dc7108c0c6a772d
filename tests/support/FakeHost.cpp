/*
 * Plays the host for code under test by registering static callbacks whose context is this object.
 * The log and send callbacks append to vectors, while the device callbacks answer from what the
 * test has set. One mutex guards all of it, because callbacks and test may run on different
 * threads, and readers get copies. send also wakes waitForSent. The destructor withdraws the
 * registration.
 */
#include "FakeHost.h"

#include <cstring>

#include "hostcore/HostCore.h"

FakeHost::FakeHost() {
  HostCoreCallbacks callbacks{};
  callbacks.context = this;
  callbacks.log = &FakeHost::log;
  callbacks.sendServiceMsg = &FakeHost::send;
  callbacks.deviceName = &FakeHost::deviceName;
  callbacks.sameDevice = &FakeHost::sameDevice;
  HostCore_Register(&callbacks);
}

FakeHost::~FakeHost() { HostCore_Register(nullptr); }

void FakeHost::setDeviceName(const std::string& deviceId, const std::string& name) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_names[deviceId] = name;
}

void FakeHost::setSameDevice(const std::string& first, const std::string& second) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Stored in both orders so that the lookup needs one search. Pairs are not chained: A with B and
  // B with C do not make A and C the same device.
  m_sameDevices.insert({first, second});
  m_sameDevices.insert({second, first});
}

std::vector<FakeHost::Sent> FakeHost::sent() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_sent;
}

size_t FakeHost::sentCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_sent.size();
}

bool FakeHost::waitForSent(const std::function<bool(const std::vector<Sent>&)>& done,
                           std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate runs with m_mutex held, so it must use the vector it is given; calling sent or
  // sentCount from it would lock the mutex a second time. It is checked before the first wait, so
  // messages already recorded count.
  return m_sentChanged.wait_for(lock, limit, [&] { return done(m_sent); });
}

std::vector<FakeHost::Line> FakeHost::lines() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lines;
}

bool FakeHost::logContains(const std::string& fragment) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const Line& line : m_lines) {
    if (line.message.find(fragment) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void FakeHost::log(void* context, int level, const char* tag, const char* message) {
  auto* self = static_cast<FakeHost*>(context);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  self->m_lines.push_back(Line{level, tag, message});
}

int FakeHost::send(void* context, const char* deviceId, unsigned char service, const char* text, int length) {
  auto* self = static_cast<FakeHost*>(context);
  {
    std::lock_guard<std::mutex> guard(self->m_mutex);
    // Copies the text by its length, so it needs no terminator. Null pointers become empty
    // strings.
    self->m_sent.push_back(Sent{deviceId != nullptr ? deviceId : "", service,
                                text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string()});
  }
  // Notifies after the lock is released, so that the woken thread can take the mutex at once.
  self->m_sentChanged.notify_all();
  return 0;
}

bool FakeHost::deviceName(void* context, const char* deviceId, char* name, size_t capacity) {
  auto* self = static_cast<FakeHost*>(context);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  const auto found = self->m_names.find(deviceId);
  if (found == self->m_names.end() || capacity == 0) {
    return false;
  }
  // strncpy writes no terminator when the name fills the space, hence the next line. With capacity
  // 4, "Office" becomes "Off" and the result is still true.
  std::strncpy(name, found->second.c_str(), capacity - 1);
  name[capacity - 1] = '\0';
  return true;
}

int FakeHost::sameDevice(void* context, const char* first, const char* second) {
  if (first == nullptr || second == nullptr) {
    return 0;
  }
  // An id always matches itself, without an entry in m_sameDevices.
  if (std::strcmp(first, second) == 0) {
    return 1;
  }
  auto* self = static_cast<FakeHost*>(context);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  return self->m_sameDevices.count({first, second}) != 0 ? 1 : 0;
}
