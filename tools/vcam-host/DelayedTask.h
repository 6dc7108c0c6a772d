#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vcamhost {

// Runs a task once after a delay, on a thread of its own (the host's window system has no timers). One
// task waits at a time: scheduling another replaces it. stop() drops what waits and joins the thread;
// the destructor stops too.
class DelayedTask {
 public:
  DelayedTask() = default;
  ~DelayedTask();
  DelayedTask(const DelayedTask&) = delete;
  DelayedTask& operator=(const DelayedTask&) = delete;

  void schedule(std::chrono::milliseconds delay, std::function<void()> task);
  void stop();

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_task;
  std::chrono::steady_clock::time_point m_due;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace vcamhost
