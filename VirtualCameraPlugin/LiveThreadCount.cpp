#include "LiveThreadCount.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/sys/ThreadReaper.h"

namespace {

struct State {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  platform::ThreadReaper reaper;  // joined by unInitPlugin; never destroyed, like the rest
};

// Built in static storage and never destroyed: a counted thread may still be leaving its scope while the
// process exits, and must not meet a destroyed lock. (Not on the heap either: each load of the plug-in
// would leave one behind.)
State& state() {
  alignas(State) static unsigned char storage[sizeof(State)];
  // Placed in the block above and, as said, never freed.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
  static State* const instance = ::new (static_cast<void*>(storage)) State();
  return *instance;
}

// A host that exits without unInitPlugin still has the handed-over threads joined, at the plug-in's unload.
// A counted thread hands itself over on its way out, so the counted ones are waited for first (bounded):
// one that ended after the join would be left unjoined.
struct JoinAtUnload {
  JoinAtUnload() = default;
  JoinAtUnload(const JoinAtUnload&) = delete;
  JoinAtUnload& operator=(const JoinAtUnload&) = delete;
  ~JoinAtUnload() {
    LiveThreadCount::waitForNone(std::chrono::seconds(2));
    state().reaper.joinAll();
  }
};
const JoinAtUnload g_joinAtUnload;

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

platform::ThreadReaper& LiveThreadCount::reaper() { return state().reaper; }
