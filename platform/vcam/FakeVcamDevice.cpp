/*
 * Plays a camera whose answers a test scripts. A moniker binds to a filter, both sharing ownership
 * of the device, and the filter hands out the device itself as the interfaces its options allow.
 * Pictures come in through set() as one packed block, or through writePicture(), where the caller
 * writes into lent planes; both end in recordFrame(), which wakes waitForFrames(). m_mutex guards
 * the scripted values and the counters, while the event registry is called outside it and the
 * options stay constant after construction.
 */
#include "FakeVcamDevice.h"

#include "PictureLayout.h"
#include "PropertyValue.h"

namespace platform::vcam {

namespace {

class FakeFilter final : public Filter {
 public:
  explicit FakeFilter(std::shared_ptr<FakeVcamDevice> device) : m_device(std::move(device)) {}
  // The pointer stays owned by the device, which this filter keeps alive; a null tells the client
  // that the interface is absent.
  PropertySet* queryPropertySet() override { return m_device->options().hasPropertySet ? m_device.get() : nullptr; }
  KsControl* queryKsControl() override { return m_device->options().hasKsControl ? m_device.get() : nullptr; }
  PictureSink* queryPictureSink() override { return m_device->options().lendsPictures ? m_device.get() : nullptr; }

 private:
  std::shared_ptr<FakeVcamDevice> m_device;
};

class FakeMoniker final : public Moniker {
 public:
  explicit FakeMoniker(std::shared_ptr<FakeVcamDevice> device) : m_device(std::move(device)) {}
  std::string friendlyName() const override { return m_device->options().name; }
  Result bindToObject(std::unique_ptr<Filter>* filter) override {
    if (filter == nullptr) {
      return kPointer;
    }
    if (m_device->options().bindFails) {
      filter->reset();
      return kFail;
    }
    *filter = std::make_unique<FakeFilter>(m_device);
    return kOk;
  }

 private:
  std::shared_ptr<FakeVcamDevice> m_device;
};

}  // namespace

// The version is taken from the stored options, not the moved-from parameter; this relies on
// m_options being declared before m_version.
FakeVcamDevice::FakeVcamDevice(Options options) : m_options(std::move(options)), m_version(m_options.version) {}

// Needs the device to be owned by a shared_ptr; shared_from_this throws std::bad_weak_ptr
// otherwise.
std::unique_ptr<Moniker> FakeVcamDevice::makeMoniker() { return std::make_unique<FakeMoniker>(shared_from_this()); }

void FakeVcamDevice::setState(uint32_t state, bool signal) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_state = state;
  }
  // Signalled only once the new state is stored and the lock released, so a woken client that
  // reads the state at once sees the new value.
  if (signal) {
    m_events.signalAll();
  }
}

void FakeVcamDevice::signalEvents() { m_events.signalAll(); }

void FakeVcamDevice::setAcceptableData(uint32_t width, uint32_t height, uint32_t fourcc) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_acceptable[0] = width;
  m_acceptable[1] = height;
  m_acceptable[2] = fourcc;
}

void FakeVcamDevice::setVersion(uint32_t version) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_version = version;
}

void FakeVcamDevice::setReadFails(uint32_t id, bool fails) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (fails) {
    m_failingReads.insert(id);
  } else {
    m_failingReads.erase(id);
  }
}

// Replaces whatever is left of an earlier count: after failEventCalls(2) the next two ksEvent
// calls return `result` and the third reaches the registry.
void FakeVcamDevice::failEventCalls(int count, Result result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failingEventCalls = count;
  m_eventFailure = result;
}

uint32_t FakeVcamDevice::state() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_state;
}

size_t FakeVcamDevice::enabledEventCount() const { return m_events.size(); }

int FakeVcamDevice::eventCallCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_eventCalls;
}

size_t FakeVcamDevice::lentFrameCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lentFrameCount;
}

size_t FakeVcamDevice::frameCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_frameCount;
}

std::vector<uint8_t> FakeVcamDevice::lastFrame() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lastFrame;
}

std::vector<uint8_t> FakeVcamDevice::firstFrame() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_firstFrame;
}

// Counts from the device's construction, not from this call: with 3 pictures already in, waiting
// for 3 returns true at once, and one more needs a count of 4.
bool FakeVcamDevice::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_frameArrived.wait_for(lock, timeout, [&] { return m_frameCount >= count; });
}

Result FakeVcamDevice::get(const Guid& set, uint32_t id, const void* /*instanceData*/, uint32_t /*instanceSize*/,
                           void* data, uint32_t size, uint32_t* returned) {
  if (returned != nullptr) {
    *returned = 0;
  }
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  uint8_t value[kAcceptableDataSize] = {};
  uint32_t length = 4;
  switch (id) {
    case VCAM_PROP_VERSION:
      putLittleEndian(value, m_version);
      break;
    case VCAM_PROP_STATE:
      putLittleEndian(value, m_state);
      break;
    case VCAM_PROP_ACCEPTABLE_DATA:
      for (size_t i = 0; i < 3; ++i) {
        // Width, height and fourcc land at byte offsets 0, 4 and 8.
        putLittleEndian(value + 4 * i, m_acceptable[i]);
      }
      length = kAcceptableDataSize;
      break;
    default:
      return kPropIdUnsupported;
  }
  // Checked after the switch, so an unknown id reports kPropIdUnsupported even when its reads are
  // set to fail.
  if (m_failingReads.count(id) != 0) {
    return kFail;
  }
  return copyPropertyValue(value, length, data, size, returned);
}

Result FakeVcamDevice::set(const Guid& set, uint32_t id, const void* /*instanceData*/, uint32_t /*instanceSize*/,
                           const void* data, uint32_t size) {
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  // Without supportsFrame the frame property answers just like an unknown id.
  if (id != VCAM_PROP_FRAME || !m_options.supportsFrame) {
    return kPropIdUnsupported;
  }
  // A null pointer is accepted only with size 0; that records an empty picture, which still counts
  // as a frame.
  if (data == nullptr && size != 0) {
    return kPointer;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  recordFrame(std::vector<uint8_t>(bytes, bytes + size), false);
  return kOk;
}

// Common end of both delivery ways. The callback runs before the lock is taken, so it may block or
// call the device's own methods without a deadlock, and the picture it is looking at is not yet in
// frameCount().
void FakeVcamDevice::recordFrame(std::vector<uint8_t> frame, bool lent) {
  if (m_options.onPicture) {
    m_options.onPicture(frame);
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lastFrame = std::move(frame);
    // Copied from m_lastFrame because `frame` has just been moved from.
    if (m_frameCount == 0) {
      m_firstFrame = m_lastFrame;
    }
    ++m_frameCount;
    m_lentFrameCount += lent ? 1 : 0;
  }
  m_frameArrived.notify_all();
}

Result FakeVcamDevice::writePicture(PictureWriter& writer) {
  LentPicture picture;
  {
    // The scripted values are copied out and the lock is released before the writer runs:
    // recordFrame locks the same non-recursive mutex further down, and a slow writer must not
    // block the other calls.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state != kVcamStateStreaming || m_acceptable[0] == 0 || m_acceptable[1] == 0) {
      return kNotReady;
    }
    picture.width = m_acceptable[0];
    picture.height = m_acceptable[1];
    picture.fourcc = m_acceptable[2];
  }
  if (!writer.accepts(picture.width, picture.height, picture.fourcc)) {
    return kInvalidArg;
  }
  // The planes as the camera lays the format out, each row 16 bytes wider than the picture's.
  const std::optional<::vcam::PictureLayout> layout =
      ::vcam::PictureLayout::fromFourcc(picture.fourcc, picture.width, picture.height);
  // Empty for a fourcc that PictureLayout does not know or a side above its limit.
  if (!layout) {
    return kInvalidArg;
  }
  picture.planeCount = layout->planeCount();
  std::vector<uint8_t> storage[3];
  for (int plane = 0; plane < picture.planeCount; ++plane) {
    // For NV12 at 640x480 both strides are 656, so the planes take 656 * 480 = 314880 and 656 *
    // 240 = 157440 bytes. The padding shows up a writer that ignores the strides.
    picture.strides[plane] = layout->planeRowBytes(plane) + 16;
    storage[plane].assign(picture.strides[plane] * layout->planeRows(plane), 0);
    picture.planes[plane] = storage[plane].data();
  }
  if (!writer.write(picture)) {
    return kFail;
  }
  // Drops the padding row by row, so a lent picture is recorded in the same packed form as one
  // sent through set(); the NV12 example shrinks to 640 * 720 = 460800 bytes.
  std::vector<uint8_t> packed;
  for (int plane = 0; plane < picture.planeCount; ++plane) {
    for (size_t row = 0; row < layout->planeRows(plane); ++row) {
      const uint8_t* line = storage[plane].data() + row * picture.strides[plane];
      packed.insert(packed.end(), line, line + layout->planeRowBytes(plane));
    }
  }
  recordFrame(std::move(packed), true);
  return kOk;
}

Result FakeVcamDevice::querySupported(const Guid& set, uint32_t id, uint32_t* support) {
  if (support != nullptr) {
    *support = 0;
  }
  if (!(set == kVcamPropertySet)) {
    return kPropSetUnsupported;
  }
  uint32_t flags = 0;
  if (id <= VCAM_PROP_ACCEPTABLE_DATA) {
    flags = KSPROPERTY_SUPPORT_GET;
  } else if (id == VCAM_PROP_FRAME && m_options.supportsFrame) {
    flags = KSPROPERTY_SUPPORT_SET;
  } else {
    return kPropIdUnsupported;
  }
  if (support != nullptr) {
    *support = flags;
  }
  return kOk;
}

Result FakeVcamDevice::ksEvent(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize,
                               uint32_t* returned) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_eventCalls;
    // A scripted failure is used up before the registry sees the call: a failed enable registers
    // nothing and a failed disable leaves the event enabled, yet both are in eventCallCount().
    if (m_failingEventCalls > 0) {
      --m_failingEventCalls;
      if (returned != nullptr) {
        *returned = 0;
      }
      return m_eventFailure;
    }
  }
  return m_events.handle(event, eventSize, data, dataSize, returned);
}

}  // namespace platform::vcam
