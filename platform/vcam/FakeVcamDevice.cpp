#include "FakeVcamDevice.h"

#include "PropertyValue.h"

namespace platform::vcam {

namespace {

class FakeFilter final : public Filter {
 public:
  explicit FakeFilter(std::shared_ptr<FakeVcamDevice> device) : m_device(std::move(device)) {}
  PropertySet* queryPropertySet() override { return m_device->options().hasPropertySet ? m_device.get() : nullptr; }
  KsControl* queryKsControl() override { return m_device->options().hasKsControl ? m_device.get() : nullptr; }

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

FakeVcamDevice::FakeVcamDevice(Options options) : m_options(std::move(options)), m_version(m_options.version) {}

std::unique_ptr<Moniker> FakeVcamDevice::makeMoniker() { return std::make_unique<FakeMoniker>(shared_from_this()); }

void FakeVcamDevice::setState(uint32_t state, bool signal) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_state = state;
  }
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
        putLittleEndian(value + 4 * i, m_acceptable[i]);
      }
      length = kAcceptableDataSize;
      break;
    default:
      return kPropIdUnsupported;
  }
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
  if (id != VCAM_PROP_FRAME || !m_options.supportsFrame) {
    return kPropIdUnsupported;
  }
  if (data == nullptr && size != 0) {
    return kPointer;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_lastFrame.assign(bytes, bytes + size);
    if (m_frameCount == 0) {
      m_firstFrame = m_lastFrame;
    }
    ++m_frameCount;
  }
  m_frameArrived.notify_all();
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
