#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Joins the threads whose owner cannot: an owner closed from one of its own threads cannot join that
// thread there. The thread hands itself over instead, and is joined once it has ended, by the next call
// here (the next close) or at the latest by joinAll (unload). Only ended threads are joined on the way,
// so a close never waits for a thread that is still finishing another owner's report. Thread-safe.
class ThreadReaper {
 public:
  ThreadReaper() = default;
  // Joins every thread still held: the code they run may go with their owner.
  ~ThreadReaper();
  ThreadReaper(const ThreadReaper&) = delete;
  ThreadReaper& operator=(const ThreadReaper&) = delete;

  // Takes the calling thread's own handle; `keep` is released only after the join (what the thread still
  // uses on its way out). Any other thread is joined at once: nothing stops a join there.
  void adoptCurrent(std::thread self, std::shared_ptr<void> keep = nullptr);
  // Joins the threads taken that have ended; never waits for one that still runs.
  void reap();
  // Joins every thread taken. Never call it on one of them.
  void joinAll();
  // Threads taken and not joined yet.
  size_t held() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<void> keep;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Entry> takeEnded(bool all);

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

}  // namespace platform
