#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

class IpCameraEngine;

// The window's one camera engine, reached from every thread that reports into the window (session
// time-out and heartbeat threads, the engine's watcher and decoder threads) while the window's thread
// replaces it for each connection. A Use keeps the engine from being destroyed for as long as it lives;
// replace() takes the engine away from new users, waits until the last Use of it has gone and only then
// destroys it, on the replacing thread: never under a caller, never on one of the engine's own threads.
// Threads: use() from any thread; replace() from the window's thread, never while that thread holds a Use.
class IpCameraEngineHolder {
 public:
  class Use {
   public:
    Use() = default;
    ~Use();
    Use(Use&& other) noexcept;
    Use& operator=(Use&& other) noexcept;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    IpCameraEngine* get() const { return m_pEngine; }
    IpCameraEngine* operator->() const { return m_pEngine; }
    explicit operator bool() const { return m_pEngine != nullptr; }

   private:
    friend class IpCameraEngineHolder;
    Use(IpCameraEngineHolder* holder, IpCameraEngine* engine) : m_pHolder(holder), m_pEngine(engine) {}
    void release();

    IpCameraEngineHolder* m_pHolder = nullptr;
    IpCameraEngine* m_pEngine = nullptr;
  };

  IpCameraEngineHolder();
  ~IpCameraEngineHolder();
  IpCameraEngineHolder(const IpCameraEngineHolder&) = delete;
  IpCameraEngineHolder& operator=(const IpCameraEngineHolder&) = delete;

  // The current engine, or an empty Use when there is none (or it is being replaced).
  Use use();
  // Destroys the current engine (see above), then installs `engine` (may be null).
  void replace(std::unique_ptr<IpCameraEngine> engine);
  void reset();

 private:
  void leave();

  std::mutex m_mutex;
  std::condition_variable m_left;
  std::unique_ptr<IpCameraEngine> m_pEngine;
  int m_uses = 0;
};
