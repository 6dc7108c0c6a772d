/*
 * Keeps a mutex-guarded queue and the window to wake: post() adds a task and then sends kRunTasks,
 * runPending() empties the queue in order, and detach() drops what is left.
 */
#include "UiDispatcher.h"

#include "platform/window/WindowSystem.h"

namespace vcamhost {

void UiDispatcher::attach(platform::WindowHandle window) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_window = window;
}

void UiDispatcher::detach() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_window = nullptr;
  m_tasks.clear();
}

void UiDispatcher::post(std::function<void()> task) {
  platform::WindowHandle window = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_window == nullptr) {
      return;
    }
    m_tasks.push_back(std::move(task));
    window = m_window;
  }
  platform::windowSystem().postMessage(window, kRunTasks, 0, 0);
}

void UiDispatcher::runPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_tasks.empty()) {
        return;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Runs without the mutex, so a task may itself call post() or detach() without deadlock.
    task();
  }
}

}  // namespace vcamhost
