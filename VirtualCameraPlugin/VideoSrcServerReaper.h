#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "VideoSrcServerBase.h"

// Destroys the sessions that their owner has let go, on a thread of its own.
//
// A session is let go when it reports its stop, and that report may come from one of the session's own
// threads (time-out, heartbeat loss): a thread cannot join itself, so the session cannot be destroyed
// there. Destroying every session here also keeps the joins off the callers' threads: whoever lets a
// session go holds no lock of ours across a join, and no caller ever waits for a session thread that
// waits for that caller.
//
// Sessions are shared while in use (a call into one keeps it alive); the last owner to let go hands it
// here. Thread-safe. Created with create(); the proxy closes it when it goes.
class VideoSrcServerReaper : public std::enable_shared_from_this<VideoSrcServerReaper> {
 public:
  static std::shared_ptr<VideoSrcServerReaper> create();
  ~VideoSrcServerReaper();
  VideoSrcServerReaper(const VideoSrcServerReaper&) = delete;
  VideoSrcServerReaper& operator=(const VideoSrcServerReaper&) = delete;

  // Shares the session; when the last owner lets it go, it is destroyed on the reaper's thread.
  template <typename Session>
  std::shared_ptr<Session> adopt(std::unique_ptr<Session> session) {
    std::shared_ptr<VideoSrcServerReaper> self = shared_from_this();
    return std::shared_ptr<Session>(
        session.release(), [self](Session* released) { self->dispose(std::unique_ptr<VideoSrcServerBase>(released)); });
  }

  // Blocks until every session handed over so far has been destroyed. Never call it on a session's thread.
  void waitIdle();
  // Destroys what is queued and joins the thread. A session let go afterwards is destroyed at once by the
  // thread that lets it go, so close only once no session thread can hold a session any more.
  void close();

 private:
  VideoSrcServerReaper();
  void dispose(std::unique_ptr<VideoSrcServerBase> session);
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::unique_ptr<VideoSrcServerBase>> m_queue;
  bool m_busy = false;
  bool m_closing = false;
  bool m_closed = false;
  std::thread m_thread;
};
