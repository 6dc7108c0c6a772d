#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

#include "FrameBufferReuse.h"
#include "FrameQueue.h"

namespace {

constexpr size_t kBytes = 4096;

struct PoolDeleter {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

// A frame over one buffer from the pool, taken and written as the decoder does it.
AVFramePtr decodedFrame(AVBufferPool* pool, uint8_t value) {
  AVFramePtr frame(av_frame_alloc());
  frame->buf[0] = av_buffer_pool_get(pool);
  frame->data[0] = frame->buf[0]->data;
  FrameBufferReuse::reused(*frame);
  std::memset(frame->data[0], value, kBytes);
  return frame;
}

// Every holder of the frame reads it on a thread of its own and drops it there; the decoder then gets
// the same buffer back from the pool and writes into it. The only thing that orders those reads before
// that write is the pool, whose lock and reference counts ThreadSanitizer cannot see: the holders say
// they are done through a relaxed flag, which orders nothing. Without the frames' own edge, the write
// is reported as a race under ThreadSanitizer (with the project's suppressions).
TEST(FrameBufferReuse, ReadsOnOtherThreadsComeBeforeTheDecoderWritesTheReusedBuffer) {
  for (const int holders : {1, 2}) {
    SCOPED_TRACE(holders);
    std::unique_ptr<AVBufferPool, PoolDeleter> pool(av_buffer_pool_init(kBytes, nullptr));
    ASSERT_TRUE(pool);
    AVFramePtr first = decodedFrame(pool.get(), 7);
    const uint8_t* const firstData = first->data[0];

    // The push thread's hand-off, and a second reference as the preview keeps one.
    FrameQueue handOff;
    std::vector<std::thread> readers;
    std::atomic<int> done{0};
    std::vector<uint8_t> seen(static_cast<size_t>(holders), 0);
    for (int holder = 0; holder < holders; ++holder) {
      AVFramePtr reference(av_frame_alloc());
      ASSERT_EQ(av_frame_ref(reference.get(), first.get()), 0);
      handOff.push(std::move(reference));
      readers.emplace_back([&, holder] {
        AVFramePtr frame = handOff.pop();
        seen[static_cast<size_t>(holder)] = frame->data[0][kBytes - 1];
        frame.reset();
        done.fetch_add(1, std::memory_order_relaxed);
      });
    }
    first.reset();
    while (done.load(std::memory_order_relaxed) < holders) {
      std::this_thread::yield();
    }

    AVFramePtr second = decodedFrame(pool.get(), 9);
    EXPECT_EQ(second->data[0], firstData) << "the pool did not hand the same buffer back";
    for (std::thread& reader : readers) {
      reader.join();
    }
    for (const uint8_t value : seen) {
      EXPECT_EQ(value, 7);
    }
    EXPECT_EQ(second->data[0][0], 9);
  }
}

}  // namespace
