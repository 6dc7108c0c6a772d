#pragma once
#include <atomic>
#include <functional>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

// The decoder's push thread in small: hands `first` and `second` in turn to the preview callback as fast
// as it can, from its own thread, until stop() (or destruction) joins it. The frames are lent and must
// outlive the feeder.
class PreviewFrameFeeder {
 public:
  PreviewFrameFeeder(std::function<void(const AVFrame*)> deliver, const AVFrame* first, const AVFrame* second)
      : m_thread([this, deliver = std::move(deliver), first, second] {
          while (!m_stop) {
            deliver((m_sent++ & 1) != 0 ? second : first);
          }
        }) {}
  ~PreviewFrameFeeder() { stop(); }
  PreviewFrameFeeder(const PreviewFrameFeeder&) = delete;
  PreviewFrameFeeder& operator=(const PreviewFrameFeeder&) = delete;

  void stop() {
    m_stop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  int sent() const { return m_sent; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_sent{0};
  std::thread m_thread;
};
