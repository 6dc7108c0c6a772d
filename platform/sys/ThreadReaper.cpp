#include "ThreadReaper.h"

#include <utility>

namespace platform {

namespace {

// Marks a handed-over thread ended from its thread-exit destructors: they run after its function and
// everything it captured are gone, so what is left of it to join is the C library's own exit.
class EndMarks {
 public:
  ~EndMarks() {
    for (const std::shared_ptr<std::atomic<bool>>& ended : m_marks) {
      ended->store(true);
    }
  }
  void add(std::shared_ptr<std::atomic<bool>> ended) { m_marks.push_back(std::move(ended)); }

 private:
  std::vector<std::shared_ptr<std::atomic<bool>>> m_marks;
};

thread_local EndMarks t_endMarks;

}  // namespace

ThreadReaper::~ThreadReaper() { joinAll(); }

void ThreadReaper::adoptCurrent(std::thread self, std::shared_ptr<void> keep) {
  reap();
  if (!self.joinable()) {
    return;
  }
  if (self.get_id() != std::this_thread::get_id()) {
    self.join();
    return;
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  t_endMarks.add(ended);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.push_back(Entry{std::move(self), std::move(keep), std::move(ended)});
}

void ThreadReaper::reap() {
  // Joined and released outside the lock: what `keep` holds may be destroyed, and may hand over itself.
  for (Entry& entry : takeEnded(false)) {
    entry.thread.join();
  }
}

void ThreadReaper::joinAll() {
  for (;;) {
    std::vector<Entry> entries = takeEnded(true);
    if (entries.empty()) {
      return;
    }
    for (Entry& entry : entries) {
      entry.thread.join();
    }
  }
}

size_t ThreadReaper::held() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

std::vector<ThreadReaper::Entry> ThreadReaper::takeEnded(bool all) {
  std::vector<Entry> taken;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (all) {
    taken.swap(m_entries);  // leaves no storage behind in an owner that is never destroyed
    return taken;
  }
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->ended->load()) {
      taken.push_back(std::move(*it));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace platform
