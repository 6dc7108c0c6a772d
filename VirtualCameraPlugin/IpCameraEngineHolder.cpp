/*
 * Counts the borrowers of one engine under a mutex, so that a replacement can first hide the
 * engine, then wait for the count to reach zero, and destroy it last.
 */
#include "IpCameraEngineHolder.h"

#include <utility>

#include "IpCameraEngine.h"

IpCameraEngineHolder::Use::~Use() { release(); }

// The source is emptied, so the one count taken in use() is given back once.
IpCameraEngineHolder::Use::Use(Use&& other) noexcept
    : m_pHolder(std::exchange(other.m_pHolder, nullptr)), m_pEngine(std::exchange(other.m_pEngine, nullptr)) {}

IpCameraEngineHolder::Use& IpCameraEngineHolder::Use::operator=(Use&& other) noexcept {
  if (this != &other) {
    release();
    m_pHolder = std::exchange(other.m_pHolder, nullptr);
    m_pEngine = std::exchange(other.m_pEngine, nullptr);
  }
  return *this;
}

void IpCameraEngineHolder::Use::release() {
  if (m_pHolder != nullptr) {
    m_pHolder->leave();
  }
  m_pHolder = nullptr;
  m_pEngine = nullptr;
}

IpCameraEngineHolder::IpCameraEngineHolder() = default;

IpCameraEngineHolder::~IpCameraEngineHolder() { reset(); }

IpCameraEngineHolder::Use IpCameraEngineHolder::use() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_pEngine) {
    return Use();
  }
  ++m_uses;
  return Use(this, m_pEngine.get());
}

void IpCameraEngineHolder::leave() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Notified under the mutex: a waiting replace() cannot go on, nor the holder be destroyed,
  // before this call is done with m_left.
  if (--m_uses == 0) {
    m_left.notify_all();
  }
}

void IpCameraEngineHolder::reset() { replace(nullptr); }

void IpCameraEngineHolder::replace(std::unique_ptr<IpCameraEngine> engine) {
  std::unique_ptr<IpCameraEngine> old;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Taken out before the wait: use() now returns empty, so m_uses can only fall, say 2, 1, 0.
    old = std::move(m_pEngine);
    m_left.wait(lock, [&] { return m_uses == 0; });
  }
  // Without the lock: the engine's last reports may come into the window while it goes, and find none.
  old.reset();
  std::lock_guard<std::mutex> guard(m_mutex);
  m_pEngine = std::move(engine);
}
