/*
 * Tests CameraDevice against a fake device system: which device it picks, how it reads properties
 * and delivers a picture, and how it watches for state changes. The fake is installed before
 * CameraDevice::create() searches for devices; the tests then steer the fake device and check what
 * reached it. The retry tests use a clock moved by hand and run the call on a second thread,
 * because that call sleeps until the clock moves. Two tables supply the parameterized cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CameraDevice.h"
#include "platform/sys/Event.h"
#include "platform/sys/FakeClock.h"
#include "platform/vcam/FakeVcamSystem.h"
#include "support/TestSupport.h"

using namespace platform::vcam;
using namespace std::chrono_literals;

namespace {

// Installs a fake device system for the life of the object.
class FakeSystemScope {
 public:
  FakeSystemScope() : m_fake(std::make_shared<FakeVcamSystem>()), m_previous(setDeviceSystem(m_fake)) {}
  // Puts the earlier system back, so that one test's devices do not show up in the next.
  ~FakeSystemScope() { setDeviceSystem(m_previous); }
  FakeVcamSystem& operator*() const { return *m_fake; }
  FakeVcamSystem* operator->() const { return m_fake.get(); }

 private:
  // Must stay declared before m_previous: members are initialized in this order, and m_previous
  // comes from a call that already passes m_fake.
  std::shared_ptr<FakeVcamSystem> m_fake;
  std::shared_ptr<DeviceSystem> m_previous;
};

// The options left at their defaults describe a camera that qualifies, so a case changes just what
// it is about.
FakeVcamDevice::Options device(const char* name, uint32_t version = 2) {
  FakeVcamDevice::Options options;
  options.name = name;
  options.version = version;
  return options;
}

struct DiscoveryCase {
  const char* name;
  // Adds devices to the fake system and, in the same order, to the list, so that chosen can serve
  // as an index into it.
  std::function<void(FakeVcamSystem&, std::vector<std::shared_ptr<FakeVcamDevice>>&)> setUp;
  int chosen;  // index of the device the client must use, -1 for none
  // Not looked at when chosen is -1, because the test returns before it.
  uint32_t version;
  // Null does not mean unchecked: the output then has to be empty.
  const char* printed;  // standard output expected, if any
};

class CameraDeviceDiscovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(CameraDeviceDiscovery, FindsTheFirstDeviceWithPicturesAndEvents) {
  const DiscoveryCase& testCase = GetParam();
  // Declared before the camera, so the camera is destroyed while the fake system is still
  // installed.
  FakeSystemScope fake;
  std::vector<std::shared_ptr<FakeVcamDevice>> devices;
  testCase.setUp(*fake, devices);

  // The capture spans create() alone, so that nothing else gets into the comparison.
  testing::internal::CaptureStdout();
  std::unique_ptr<CameraDevice> camera = CameraDevice::create();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, testCase.printed == nullptr ? "" : testCase.printed);

  if (testCase.chosen < 0) {
    EXPECT_EQ(camera, nullptr);
    return;
  }
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getVersion(), testCase.version);
  // The chosen device is the one that receives the pictures.
  const uint8_t picture[4] = {1, 2, 3, 4};
  EXPECT_EQ(camera->deliverFrame(picture, sizeof(picture)), kOk);
  // Counting on the other devices as well shows that none of them received the picture too.
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]->frameCount(), static_cast<int>(i) == testCase.chosen ? 1u : 0u) << "device " << i;
  }
  EXPECT_EQ(devices[testCase.chosen]->lastFrame(), std::vector<uint8_t>(picture, picture + 4));
}

// Where an unsuitable device stands before a suitable one, the expected index shows that the
// search goes on past it. NoEnumerator expects the result code as a signed decimal: 0x80040154 is
// -2147221164.
const DiscoveryCase kDiscoveryCases[] = {
    {"EmptyCategory", [](FakeVcamSystem&, auto&) {}, -1, 0, nullptr},
    {"NoEnumerator", [](FakeVcamSystem& fake, auto&) { fake.setCreateResult(kClassNotRegistered); }, -1, 0,
     "CoCreateInstance fail -2147221164\n"},
    {"CategoryEnumeratorFails",
     [](FakeVcamSystem& fake, auto& devices) {
       // A suitable device is present, so finding none can only be due to the failing category.
       devices.push_back(fake.addDevice(device("camera")));
       fake.setCategoryResult(kFail);
     },
     -1, 0, nullptr},
    {"OnlyTheSecondOffersPictures",
     [](FakeVcamSystem& fake, auto& devices) {
       auto webcam = device("webcam");
       webcam.supportsFrame = false;
       devices.push_back(fake.addDevice(webcam));
       // Version 1 differs from the helper's default of 2, so the webcam's version would not pass
       // for this one.
       devices.push_back(fake.addDevice(device("virtual camera", 1)));
     },
     1, 1, nullptr},
    {"PicturesWithoutEventAccessIsSkipped",
     [](FakeVcamSystem& fake, auto& devices) {
       auto noEvents = device("no events");
       noEvents.hasKsControl = false;
       devices.push_back(fake.addDevice(noEvents));
       devices.push_back(fake.addDevice(device("virtual camera")));
     },
     1, 2, nullptr},
    {"NoDeviceQualifies",
     [](FakeVcamSystem& fake, auto& devices) {
       // Three devices, each short of something else: event access, properties or binding.
       auto noEvents = device("no events");
       noEvents.hasKsControl = false;
       auto noProperties = device("no properties");
       noProperties.hasPropertySet = false;
       auto unbindable = device("unbindable");
       unbindable.bindFails = true;
       devices.push_back(fake.addDevice(noEvents));
       devices.push_back(fake.addDevice(noProperties));
       devices.push_back(fake.addDevice(unbindable));
     },
     -1, 0, nullptr},
    {"UnbindableAndPropertylessAreSkipped",
     [](FakeVcamSystem& fake, auto& devices) {
       auto unbindable = device("unbindable");
       unbindable.bindFails = true;
       auto noProperties = device("no properties");
       noProperties.hasPropertySet = false;
       devices.push_back(fake.addDevice(unbindable));
       devices.push_back(fake.addDevice(noProperties));
       devices.push_back(fake.addDevice(device("virtual camera", 2)));
       // This one qualifies as well, but the first suitable device wins; choosing this one would
       // show as index 3 and version 1.
       devices.push_back(fake.addDevice(device("second virtual camera", 1)));
     },
     2, 2, nullptr},
    {"FailedVersionReadMeansVersionZero",
     [](FakeVcamSystem& fake, auto& devices) {
       devices.push_back(fake.addDevice(device("virtual camera", 2)));
       // A failed version read does not rule the device out: it is still chosen, at index 0.
       devices.back()->setReadFails(VCAM_PROP_VERSION, true);
     },
     0, 0, nullptr},
    {"VersionAboveTwoIsReportedAsIs",
     [](FakeVcamSystem& fake, auto& devices) { devices.push_back(fake.addDevice(device("future camera", 3))); }, 0, 3,
     nullptr},
};

// The names become part of the test names, for which gtest takes letters, digits and underscores
// and no duplicates.
INSTANTIATE_TEST_SUITE_P(Cases, CameraDeviceDiscovery, testing::ValuesIn(kDiscoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CameraDeviceWithFake : public testing::Test {
 protected:
  void SetUp() override {
    // The device has to be there before create() searches. If the assertion below fails, gtest
    // skips the test body.
    m_device = m_fake->addDevice(device("virtual camera"));
    m_camera = CameraDevice::create();
    ASSERT_NE(m_camera, nullptr);
  }

  // Destruction runs from the last member up, so the camera goes before its device and the fake
  // system. A watch left on can thus still be turned off.
  FakeSystemScope m_fake;
  std::shared_ptr<FakeVcamDevice> m_device;
  std::unique_ptr<CameraDevice> m_camera;
  LogCapture m_log;
};

TEST_F(CameraDeviceWithFake, ReadsStateAndAcceptableDataAndReportsFailedReads) {
  m_device->setState(kVcamStateStreaming);
  m_device->setAcceptableData(1920, 1080, kFourccYuy2);
  uint32_t state = 0;
  EXPECT_EQ(m_camera->get(VCAM_PROP_STATE, &state, sizeof(state)), kOk);
  // The plain number instead of the constant pins the value itself, so a changed constant fails
  // here.
  EXPECT_EQ(state, 2u);
  CameraAcceptableData data;
  EXPECT_EQ(m_camera->getAcceptableData(&data), kOk);
  EXPECT_EQ(data.width, 1920u);
  EXPECT_EQ(data.height, 1080u);
  // The letters Y, U, Y, 2 from the lowest byte up: 0x59, 0x55, 0x59, 0x32.
  EXPECT_EQ(data.fourcc, 0x32595559u);

  m_device->setReadFails(VCAM_PROP_STATE, true);
  m_device->setReadFails(VCAM_PROP_ACCEPTABLE_DATA, true);
  // Failures are negative results; which one comes back is left open here.
  EXPECT_LT(m_camera->get(VCAM_PROP_STATE, &state, sizeof(state)), 0);
  EXPECT_LT(m_camera->getAcceptableData(&data), 0);
}

TEST_F(CameraDeviceWithFake, WatchSignalsStateChangesUntilStoppedAndCannotBeEnabledTwice) {
  auto event = platform::Event::create();
  ASSERT_TRUE(m_camera->startWatchStateChange(event.get()));
  EXPECT_TRUE(m_log.contains("startWatchStateChange: 0x0, 0"));
  EXPECT_FALSE(m_camera->startWatchStateChange(event.get()));
  // Still one: the refused call added nothing on the device.
  EXPECT_EQ(m_device->enabledEventCount(), 1u);

  // The change comes from another thread while this one waits; the 5 s are spent only when the
  // signal fails to come.
  std::thread change([&] { m_device->setState(kVcamStateStreaming); });
  EXPECT_TRUE(event->wait(5s));
  change.join();

  m_camera->stopWatchStateChange();
  EXPECT_TRUE(m_log.contains("stopWatchStateChange: 0x0, 0"));
  EXPECT_EQ(m_device->enabledEventCount(), 0u);
  m_device->setState(kVcamStateIdle);
  // A wait of zero just tests the event. It is unset only if the first wait used up the earlier
  // signal and the change to idle raised no new one.
  EXPECT_FALSE(event->wait(0ms));
  // Stopped, the watch can be enabled again.
  EXPECT_TRUE(m_camera->startWatchStateChange(event.get()));
}

// Runs `call` on a thread of its own and moves the camera's clock by the retry delay each time that
// thread waits, `waits` times; fails if it waits for any other delay.
void runWithRetries(platform::FakeClock& clock, int waits, const std::function<void()>& call) {
  std::thread worker(call);
  for (int i = 0; i < waits; ++i) {
    // The clock may move only once the worker sleeps: an earlier advance would pass it by, and its
    // deadline would then lie a full delay after the new time.
    ASSERT_TRUE(clock.waitForWaiterAt(clock.now() + 100ms, 10s)) << "retry " << i;
    clock.advance(100ms);
  }
  // After the expected waits the call has to finish by itself, since nobody moves the clock any
  // more.
  worker.join();
}

struct WatchCase {
  const char* name;
  int failingEnables;  // event calls that fail before the enable
  bool enabled;
  // Attempts in all, the successful one included.
  int enableCalls;
  int failingDisables;  // event calls that fail before the disable (after a successful enable)
  int disableCalls;
};

class CameraDeviceWatch : public CameraDeviceWithFake, public testing::WithParamInterface<WatchCase> {};

TEST_P(CameraDeviceWatch, RetriesEachEventCallUpToThreeTimesAHundredMillisecondsApart) {
  const WatchCase& c = GetParam();
  platform::FakeClock clock;
  // A second camera on the same device, because the fixture's own was made without this clock.
  std::unique_ptr<CameraDevice> camera = CameraDevice::create(clock);
  ASSERT_NE(camera, nullptr);
  auto event = platform::Event::create();
  // The top bit makes the value negative and so a failure; the same digits are looked for in the
  // log below.
  const Result failure = static_cast<Result>(0x80070005);

  m_device->failEventCalls(c.failingEnables, failure);
  // Starts as the opposite of what is expected, so a result that was never assigned cannot pass.
  bool enabled = !c.enabled;
  // The delays lie between the attempts, so there is one fewer: 3 calls wait twice, 1 call not at
  // all.
  runWithRetries(clock, c.enableCalls - 1, [&] { enabled = camera->startWatchStateChange(event.get()); });
  EXPECT_EQ(enabled, c.enabled);
  EXPECT_EQ(m_device->eventCallCount(), c.enableCalls);
  // Each failed attempt has to log a line of its own, so the number of lines must match the number
  // of failures ordered.
  int failures = 0;
  for (const auto& line : m_log.lines()) {
    if (line.message.find("startWatchStateChange: 0x80070005, 0") != std::string::npos) {
      EXPECT_EQ(line.level, 3);
      EXPECT_EQ(line.tag, "CameraDevice");
      EXPECT_EQ(line.message.rfind("CameraDevice.cpp:", 0), 0u);
      ++failures;
    }
  }
  EXPECT_EQ(failures, c.failingEnables);
  EXPECT_EQ(m_log.contains("startWatchStateChange: 0x0, 0"), c.enabled);
  // Enabled or not, the record stays set: a second enable is refused without calling the device.
  EXPECT_FALSE(camera->startWatchStateChange(event.get()));
  EXPECT_EQ(m_device->eventCallCount(), c.enableCalls);

  m_device->failEventCalls(c.failingDisables, failure);
  runWithRetries(clock, c.disableCalls - 1, [&] { camera->stopWatchStateChange(); });
  // The device counts enabling and disabling calls together, so the enabling ones are taken off.
  EXPECT_EQ(m_device->eventCallCount() - c.enableCalls, c.disableCalls);
  if (!c.enabled) {
    // The device refuses to disable what it never enabled.
    EXPECT_TRUE(m_log.contains("stopWatchStateChange: 0x80070490, 0"));
  }
  // Stopped, whether or not the device agreed: the watch can be enabled again.
  m_device->failEventCalls(0);
  // Failures are switched off first because this call runs on the test's own thread: a retry would
  // sleep on a clock that nobody moves.
  EXPECT_TRUE(camera->startWatchStateChange(event.get()));
  camera->stopWatchStateChange();
}

// Two failures and a success make 3 calls; a third failure uses up the attempts and gives false.
// ThreeFailedEnablesReportFalse orders no failing disables yet expects 3 disabling calls, because
// the device itself refuses each of them when nothing was enabled.
const WatchCase kWatchCases[] = {
    {"EnabledAtOnce", 0, true, 1, 0, 1},
    {"EnabledAtTheThirdAttempt", 2, true, 3, 0, 1},
    {"ThreeFailedEnablesReportFalse", 3, false, 3, 0, 3},
    {"DisabledAtTheThirdAttempt", 0, true, 1, 2, 3},
    {"ThreeFailedDisablesStillFreeTheRecord", 0, true, 1, 3, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, CameraDeviceWatch, testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraDeviceWithFake, DestructionTurnsOffAWatchLeftOn) {
  auto event = platform::Event::create();
  ASSERT_TRUE(m_camera->startWatchStateChange(event.get()));
  // Shown to be on first, so that the 0 after the reset is the destructor's doing.
  EXPECT_EQ(m_device->enabledEventCount(), 1u);
  m_camera.reset();
  EXPECT_EQ(m_device->enabledEventCount(), 0u);
}

}  // namespace
