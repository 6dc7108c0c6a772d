/*
 * Keeps the events to set on a device's state change, identified by the address of the caller's
 * record. A call to handle adds or removes one entry depending on whether a description is given,
 * and signalAll sets the events held at that moment.
 */
#include "StateEventRegistry.h"

#include <algorithm>

#include "platform/sys/Event.h"

namespace platform::vcam {

Result StateEventRegistry::handle(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize,
                                  uint32_t* returned) {
  if (returned != nullptr) {
    *returned = 0;
  }
  // Disabling needs the record as well, because its address is the key.
  if (data == nullptr || dataSize < sizeof(KsEventData)) {
    return kInvalidArg;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  auto existing = std::find_if(m_registrations.begin(), m_registrations.end(),
                               [&](const Registration& registration) { return registration.key == data; });
  if (event == nullptr) {
    if (existing == m_registrations.end()) {
      return kNotFound;
    }
    m_registrations.erase(existing);
    return kOk;
  }
  // A record that already enabled an event is refused, so one erase is enough to disable it.
  if (eventSize < sizeof(KsEvent) || !(event->set == kVcamEventSet) || event->id != kVcamEventStateChange ||
      event->flags != KSEVENT_TYPE_ENABLE || data->notificationType != KSEVENTF_EVENT_HANDLE ||
      data->event == nullptr || existing != m_registrations.end()) {
    return kInvalidArg;
  }
  // Holding the event keeps it valid for as long as it is enabled, whatever its creator does with it.
  std::shared_ptr<Event> held = data->event->weak_from_this().lock();
  // An event that no shared_ptr owns cannot be held, so it is refused.
  if (!held) {
    return kInvalidArg;
  }
  m_registrations.push_back(Registration{data, std::move(held)});
  return kOk;
}

void StateEventRegistry::signalAll() const {
  // The copies keep the events alive if they are disabled meanwhile, and let set() run without the
  // lock.
  std::vector<std::shared_ptr<Event>> events;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const Registration& registration : m_registrations) {
      events.push_back(registration.event);
    }
  }
  for (const auto& event : events) {
    event->set();
  }
}

size_t StateEventRegistry::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_registrations.size();
}

}  // namespace platform::vcam
