/*
 * One worker thread, started by the first schedule(), sleeps until a task is set and then until
 * its due time. schedule() and stop() change the shared fields under the mutex and wake the thread
 * to look again. After stop(), schedule() does nothing.
 */
#include "DelayedTask.h"

namespace vcamhost {

DelayedTask::~DelayedTask() { stop(); }

void DelayedTask::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_stopping) {
    return;
  }
  m_task = std::move(task);
  m_due = std::chrono::steady_clock::now() + delay;
  if (!m_thread.joinable()) {
    m_thread = std::thread([this] { run(); });
  }
  m_changed.notify_all();
}

void DelayedTask::stop() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
    m_task = nullptr;
    m_changed.notify_all();
  }
  // Needs no lock: with m_stopping set, schedule() no longer touches m_thread.
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void DelayedTask::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (!m_task) {
      m_changed.wait(lock);
      continue;
    }
    if (m_changed.wait_until(lock, m_due) == std::cv_status::no_timeout) {
      continue;  // replaced, dropped or stopping: look again
    }
    // A new task may have moved m_due while the wait was taking the lock back.
    if (std::chrono::steady_clock::now() < m_due || !m_task) {
      continue;
    }
    std::function<void()> task = std::move(m_task);
    m_task = nullptr;
    // Unlocked so that the task may call schedule() itself.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vcamhost
