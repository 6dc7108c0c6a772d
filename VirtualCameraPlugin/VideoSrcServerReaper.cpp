#include "VideoSrcServerReaper.h"

std::shared_ptr<VideoSrcServerReaper> VideoSrcServerReaper::create() {
  return std::shared_ptr<VideoSrcServerReaper>(new VideoSrcServerReaper());
}

VideoSrcServerReaper::VideoSrcServerReaper() : m_thread(&VideoSrcServerReaper::run, this) {}

VideoSrcServerReaper::~VideoSrcServerReaper() { close(); }

void VideoSrcServerReaper::dispose(std::unique_ptr<VideoSrcServerBase> session) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_closed) {
      m_queue.push_back(std::move(session));
      m_changed.notify_all();
      return;
    }
  }
  // Closed: the proxy closes the reaper only once no report is under way, so no session thread holds a
  // session any more and the caller is not one of this session's threads.
  session.reset();
}

void VideoSrcServerReaper::waitIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_closed || (m_queue.empty() && !m_busy); });
}

void VideoSrcServerReaper::close() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void VideoSrcServerReaper::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_closing || !m_queue.empty(); });
    if (m_queue.empty()) {
      // Closing with nothing left. From now on a late session is destroyed by whoever lets it go.
      m_closed = true;
      m_changed.notify_all();
      return;
    }
    std::unique_ptr<VideoSrcServerBase> session = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    lock.unlock();
    // Joins the session's threads; they may be reporting through the owner, which holds nothing we hold.
    session.reset();
    lock.lock();
    m_busy = false;
    m_changed.notify_all();
  }
}
