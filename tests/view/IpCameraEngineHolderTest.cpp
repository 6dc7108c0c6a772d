#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "IpCameraEngine.h"
#include "IpCameraEngineHolder.h"
#include "platform/vcam/FakeVcamSystem.h"

namespace {

using namespace std::chrono_literals;

class IpCameraEngineHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = platform::vcam::setDeviceSystem(m_devices);
    platform::vcam::FakeVcamDevice::Options camera;
    camera.name = "virtual camera";
    m_devices->addDevice(camera);
  }
  void TearDown() override { platform::vcam::setDeviceSystem(m_previous); }

  static std::unique_ptr<IpCameraEngine> makeEngine() {
    int32_t error = 0;
    auto engine = IpCameraEngine::create({}, {}, {}, {}, {}, &error, false);
    EXPECT_TRUE(engine) << error;
    return engine;
  }

  std::shared_ptr<platform::vcam::FakeVcamSystem> m_devices = std::make_shared<platform::vcam::FakeVcamSystem>();
  std::shared_ptr<platform::vcam::DeviceSystem> m_previous;
};

// A report thread still inside the engine when the window replaces it: the old engine must stay whole until
// that thread lets go, and nobody may pick it up meanwhile.
TEST_F(IpCameraEngineHolderTest, ReplacementWaitsForTheLastUse) {
  IpCameraEngineHolder holder;
  EXPECT_FALSE(holder.use());
  holder.replace(makeEngine());

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  std::thread reporter([&] {
    IpCameraEngineHolder::Use use = holder.use();
    ASSERT_TRUE(use);
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    // Still a whole engine (the sanitizers would see a destroyed one).
    EXPECT_EQ(use->getCameraState(), HW_STATE_IDLE);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return holding; }));
  }

  std::atomic<bool> replaced{false};
  std::unique_ptr<IpCameraEngine> next = makeEngine();
  IpCameraEngine* const nextEngine = next.get();
  std::thread window([&] {
    holder.replace(std::move(next));
    replaced = true;
  });
  // The replacement takes the engine away from new users first.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (holder.use() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(holder.use());
  EXPECT_FALSE(replaced.load());
  {
    std::lock_guard<std::mutex> guard(mutex);
    release = true;
  }
  changed.notify_all();
  reporter.join();
  window.join();
  EXPECT_TRUE(replaced.load());
  EXPECT_EQ(holder.use().get(), nextEngine);
}

}  // namespace
