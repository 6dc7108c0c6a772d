/*
 * Keeps the process's one window backend in a mutex-guarded slot; the lock covers lookup and swap,
 * not later calls on the backend.
 */
#include "WindowSystem.h"

#include <mutex>

#include "HeadlessWindowSystem.h"

namespace platform {

namespace {
std::mutex g_systemMutex;
std::unique_ptr<WindowSystem>& current() {
  static std::unique_ptr<WindowSystem> system;
  return system;
}
}  // namespace

WindowSystem& windowSystem() {
  std::lock_guard<std::mutex> guard(g_systemMutex);
  auto& system = current();
  if (!system) {
    system = std::make_unique<HeadlessWindowSystem>();
  }
  return *system;
}

// References handed out earlier last only while the returned backend lives. Installing null makes
// the next windowSystem() create a headless one.
std::unique_ptr<WindowSystem> setWindowSystem(std::unique_ptr<WindowSystem> system) {
  std::lock_guard<std::mutex> guard(g_systemMutex);
  auto previous = std::move(current());
  current() = std::move(system);
  return previous;
}

}  // namespace platform
