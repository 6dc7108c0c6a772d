#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::rtc {

// Handles of the library's objects: numbers from 1 that are never reused in a process, so a stale
// handle finds nothing instead of a newer object. Thread-safe; the objects are used outside the lock.
template <typename T>
class RtcRegistry {
 public:
  // A new handle; the object is entered with put() once it exists (it may need its handle to be made).
  int64_t reserve() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_next++;
  }
  void put(int64_t handle, std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_objects[handle] = std::move(object);
  }
  std::shared_ptr<T> find(int64_t handle) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_objects.find(handle);
    return found != m_objects.end() ? found->second : nullptr;
  }
  std::shared_ptr<T> take(int64_t handle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_objects.find(handle);
    if (found == m_objects.end()) {
      return nullptr;
    }
    std::shared_ptr<T> object = std::move(found->second);
    m_objects.erase(found);
    return object;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<int64_t, std::shared_ptr<T>> m_objects;
  int64_t m_next = 1;
};

}  // namespace platform::rtc
