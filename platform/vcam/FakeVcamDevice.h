#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "StateEventRegistry.h"
#include "VideoDevices.h"

namespace platform::vcam {

// A scripted video input device for tests: which interfaces it has, what its properties read, when its
// reads and event calls fail, and state changes on demand. It answers like the virtual camera component
// when fully equipped. Thread-safe.
class FakeVcamDevice final : public PropertySet,
                             public KsControl,
                             public PictureSink,
                             public std::enable_shared_from_this<FakeVcamDevice> {
 public:
  struct Options {
    std::string name = "Fake camera";
    bool bindFails = false;
    bool hasPropertySet = true;
    // Offers property 3 (the mark of the virtual camera).
    bool supportsFrame = true;
    bool hasKsControl = true;
    // Lends its own memory for pictures (PictureSink), rows 16 bytes wider than the picture's.
    bool lendsPictures = false;
    uint32_t version = 2;
    // Sees every picture as it arrives, packed, on the thread that delivers it and before it is counted:
    // a test can read each stamp, or hold the deliverer up as a slow consumer would.
    std::function<void(const std::vector<uint8_t>& picture)> onPicture;
  };

  explicit FakeVcamDevice(Options options);

  // Property 1; with `signal`, every enabled event is set, as the component does on a change.
  void setState(uint32_t state, bool signal = true);
  void setAcceptableData(uint32_t width, uint32_t height, uint32_t fourcc);
  void setVersion(uint32_t version);
  // Reads of property `id` fail (kFail) while set.
  void setReadFails(uint32_t id, bool fails);
  // The next `count` event calls (enable or disable) fail with `result`.
  void failEventCalls(int count, Result result = kFail);
  // Sets every enabled event without a change.
  void signalEvents();

  uint32_t state() const;
  size_t enabledEventCount() const;
  int eventCallCount() const;
  // Pictures that arrived, through either way; of them, those written into lent memory.
  size_t frameCount() const;
  size_t lentFrameCount() const;
  std::vector<uint8_t> lastFrame() const;
  // The first picture that ever arrived (empty before).
  std::vector<uint8_t> firstFrame() const;
  // Waits until at least `count` pictures arrived; false after the time-out.
  bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;

  std::unique_ptr<Moniker> makeMoniker();
  const Options& options() const { return m_options; }

  Result get(const Guid& set, uint32_t id, const void* instanceData, uint32_t instanceSize, void* data, uint32_t size,
             uint32_t* returned) override;
  Result set(const Guid& set, uint32_t id, const void* instanceData, uint32_t instanceSize, const void* data,
             uint32_t size) override;
  Result querySupported(const Guid& set, uint32_t id, uint32_t* support) override;
  Result ksEvent(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize,
                 uint32_t* returned) override;
  // Lends a picture of the acceptable data while streaming; what the writer wrote arrives as a packed
  // frame.
  Result writePicture(PictureWriter& writer) override;

 private:
  const Options m_options;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_frameArrived;
  uint32_t m_version;
  uint32_t m_state = kVcamStateIdle;
  uint32_t m_acceptable[3] = {0, 0, 0};
  std::set<uint32_t> m_failingReads;
  int m_failingEventCalls = 0;
  Result m_eventFailure = kFail;
  int m_eventCalls = 0;
  StateEventRegistry m_events;
  size_t m_frameCount = 0;
  size_t m_lentFrameCount = 0;
  std::vector<uint8_t> m_lastFrame;
  std::vector<uint8_t> m_firstFrame;

  void recordFrame(std::vector<uint8_t> frame, bool lent);
};

}  // namespace platform::vcam
