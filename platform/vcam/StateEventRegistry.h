#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "VcamTypes.h"

namespace platform::vcam {

// The events that clients enabled on a device's state-change event, as a device keeps them. An enabled
// event is held (kept alive) until the record that enabled it disables it. Thread-safe.
class StateEventRegistry {
 public:
  // KsControl::ksEvent's semantics: enable with a description, disable without one.
  Result handle(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize, uint32_t* returned);
  // Sets every enabled event.
  void signalAll() const;
  size_t size() const;

 private:
  struct Registration {
    const KsEventData* key;
    std::shared_ptr<Event> event;
  };
  mutable std::mutex m_mutex;
  std::vector<Registration> m_registrations;
};

}  // namespace platform::vcam
