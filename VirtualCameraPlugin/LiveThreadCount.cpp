#include "LiveThreadCount.h"

#include <condition_variable>
#include <mutex>

namespace {

struct State {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};

// Never destroyed: a counted thread may still be leaving its scope while the process exits or the
// plug-in's statics are torn down, and must not meet a destroyed lock.
State& state() {
  static State* const instance = new State();  // NOLINT(cppcoreguidelines-owning-memory)
  return *instance;
}

}  // namespace

LiveThreadCount::Scope::Scope() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  ++s.count;
}

LiveThreadCount::Scope::~Scope() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  --s.count;
  s.changed.notify_all();
}

int LiveThreadCount::count() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.count;
}

bool LiveThreadCount::waitForNone(std::chrono::milliseconds limit) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  return s.changed.wait_for(lock, limit, [&s] { return s.count == 0; });
}
