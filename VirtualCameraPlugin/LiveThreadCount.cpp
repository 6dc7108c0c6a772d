#include "LiveThreadCount.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
int g_count = 0;

}  // namespace

LiveThreadCount::Scope::Scope() {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_count;
}

LiveThreadCount::Scope::~Scope() {
  std::lock_guard<std::mutex> lock(g_lock);
  --g_count;
  g_changed.notify_all();
}

int LiveThreadCount::count() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_count;
}

bool LiveThreadCount::waitForNone(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_lock);
  return g_changed.wait_for(lock, limit, [] { return g_count == 0; });
}
