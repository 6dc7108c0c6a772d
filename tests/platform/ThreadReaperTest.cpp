#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sys/ThreadReaper.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// An owner whose thread closes it: the thread hands its own handle over, then goes on with the rest of
// its report until the test lets it finish.
class SelfClosingOwner {
 public:
  SelfClosingOwner(platform::ThreadReaper& reaper, std::shared_ptr<int> keep) {
    m_thread = std::thread([this, &reaper, keep = std::move(keep)]() mutable {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_close; });
      reaper.adoptCurrent(std::move(m_thread), std::move(keep));
      m_handedOver = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_finish; });
    });
  }

  void closeFromItsThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_close = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_handedOver; });
  }

  void letFinish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finish = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_close = false;
  bool m_handedOver = false;
  bool m_finish = false;
  std::thread m_thread;
};

// Threads end on their own time: reap until the one held is joined (no condition says when a thread
// has left the C library's exit).
bool reapedWithin(platform::ThreadReaper& reaper, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (reaper.held() != 0 && std::chrono::steady_clock::now() < deadline) {
    reaper.reap();
    std::this_thread::yield();
  }
  return reaper.held() == 0;
}

// An owner that its thread has just closed, and what that thread keeps alive on its way out.
class ThreadReaperTest : public ::testing::Test {
 protected:
  ThreadReaperTest() { m_owner.closeFromItsThread(); }

  const size_t m_threadsBefore = runningThreadCount();
  platform::ThreadReaper m_reaper;
  std::shared_ptr<int> m_kept = std::make_shared<int>(1);
  const std::weak_ptr<int> m_watched = m_kept;
  SelfClosingOwner m_owner{m_reaper, std::move(m_kept)};
};

}  // namespace

// A close never waits for a thread still finishing its report; once the thread has ended, the next close
// joins it and only then lets go of what it kept alive.
TEST_F(ThreadReaperTest, JoinsAThreadThatClosedItsOwnerOnceItHasEnded) {
  EXPECT_EQ(m_reaper.held(), 1u);
  m_reaper.reap();  // returns although the thread still runs its report
  EXPECT_EQ(m_reaper.held(), 1u);
  EXPECT_FALSE(m_watched.expired()) << "released before the thread that uses it ended";

  m_owner.letFinish();
  ASSERT_TRUE(reapedWithin(m_reaper, 10s));
  EXPECT_TRUE(m_watched.expired());
  EXPECT_EQ(runningThreadCount(), m_threadsBefore);
}

// At unload every thread handed over is joined, ended or not; a thread that is not the caller's own is
// joined at once.
TEST_F(ThreadReaperTest, JoinAllWaitsForEveryThreadAndOthersAreJoinedAtOnce) {
  bool ran = false;
  std::thread other([&ran] { ran = true; });
  m_reaper.adoptCurrent(std::move(other));
  EXPECT_TRUE(ran);
  EXPECT_EQ(m_reaper.held(), 1u);

  std::thread finisher([this] { m_owner.letFinish(); });
  m_reaper.joinAll();
  finisher.join();
  EXPECT_EQ(m_reaper.held(), 0u);
  EXPECT_TRUE(m_watched.expired());
  EXPECT_EQ(runningThreadCount(), m_threadsBefore);
}
