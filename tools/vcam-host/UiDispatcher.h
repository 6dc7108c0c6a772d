#pragma once
#include <deque>
#include <functional>
#include <mutex>

#include "platform/window/WindowTypes.h"

namespace vcamhost {

// Runs work on the UI thread: post() from any thread queues a task and wakes the window's owner,
// which runs the queue when the window receives kRunTasks. Tasks posted while no window is attached
// are dropped (the host is starting or shutting down).
class UiDispatcher {
 public:
  static constexpr uint32_t kRunTasks = platform::WM_USER + 0x200;

  void attach(platform::WindowHandle window);
  void detach();
  void post(std::function<void()> task);
  // Called by the window's handler on kRunTasks, on the UI thread.
  void runPending();

 private:
  std::mutex m_mutex;
  platform::WindowHandle m_window = nullptr;
  std::deque<std::function<void()>> m_tasks;
};

}  // namespace vcamhost
