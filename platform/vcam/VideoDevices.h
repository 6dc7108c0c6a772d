#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VcamTypes.h"

// The system's video input devices as the virtual camera client sees them: a device enumerator, the
// monikers of a category, the bound device and its property and event access. Every interface may be
// used from several threads at once (the camera is a free-threaded in-process object).
namespace platform::vcam {

enum class DeviceCategory { VideoInput };

// Property access of one device.
class PropertySet {
 public:
  virtual ~PropertySet() = default;
  // Reads property `id` of `set` into `data` (capacity `size`); `returned` gets the bytes written, or the
  // bytes needed with kMoreData.
  virtual Result get(const Guid& set, uint32_t id, const void* instanceData, uint32_t instanceSize, void* data,
                     uint32_t size, uint32_t* returned) = 0;
  virtual Result set(const Guid& set, uint32_t id, const void* instanceData, uint32_t instanceSize, const void* data,
                     uint32_t size) = 0;
  // `support` gets KSPROPERTY_SUPPORT_GET and/or KSPROPERTY_SUPPORT_SET.
  virtual Result querySupported(const Guid& set, uint32_t id, uint32_t* support) = 0;
};

// Event access of one device.
class KsControl {
 public:
  virtual ~KsControl() = default;
  // With an event description: enables that event, to be notified through `data`. Without one (null, size
  // 0): disables the event that the same `data` record enabled.
  virtual Result ksEvent(const KsEvent* event, uint32_t eventSize, KsEventData* data, uint32_t dataSize,
                         uint32_t* returned) = 0;
};

// One picture's memory as a device lends it: the acceptable format's planes (1 for packed formats, 2
// for NV12, 3 for I420) at the device's strides. Valid only while the writer's call runs.
struct LentPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
  int planeCount = 0;
  uint8_t* planes[3] = {};
  size_t strides[3] = {};
};

// Fills a lent picture (the caller's own picture written, or converted, straight into it).
class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Whether it has a picture of this size and FOURCC; asked before any memory is lent.
  virtual bool accepts(uint32_t width, uint32_t height, uint32_t fourcc) const = 0;
  // False when it cannot fill this picture after all; the device then sends none for it.
  virtual bool write(const LentPicture& picture) = 0;
};

// A device that lends its own memory for a picture, so that the picture is written once, not handed
// over as property 3's packed bytes and copied again.
class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // Lends one picture of the acceptable format to `writer` and sends what it wrote. The results of
  // property 3 (kNotReady, kBusy, kInvalidArg for a writer that does not accept the format, ...) and
  // kFail when the writer gave up.
  virtual Result writePicture(PictureWriter& writer) = 0;
};

// A device bound from its moniker. The interfaces it gives belong to it and live as long as it does.
class Filter {
 public:
  virtual ~Filter() = default;
  // Null when the device has no such interface.
  virtual PropertySet* queryPropertySet() = 0;
  virtual KsControl* queryKsControl() = 0;
  // Null for a device that takes pictures only through property 3.
  virtual PictureSink* queryPictureSink() { return nullptr; }
};

class Moniker {
 public:
  virtual ~Moniker() = default;
  virtual std::string friendlyName() const = 0;
  virtual Result bindToObject(std::unique_ptr<Filter>* filter) = 0;
};

class EnumMoniker {
 public:
  virtual ~EnumMoniker() = default;
  // kOk with the next moniker; kFalse (and none) at the end.
  virtual Result next(std::unique_ptr<Moniker>* moniker) = 0;
};

class SystemDeviceEnum {
 public:
  virtual ~SystemDeviceEnum() = default;
  // kOk with an enumeration; kFalse (and none) when the category is empty.
  virtual Result createClassEnumerator(DeviceCategory category, std::unique_ptr<EnumMoniker>* enumerator,
                                       uint32_t flags) = 0;
};

// What the process sees as its system: the backend that makes device enumerators.
class DeviceSystem {
 public:
  virtual ~DeviceSystem() = default;
  virtual Result createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) = 0;
};

// The process-wide device system: unless one was installed, the one that loads the virtual camera
// component (ComponentDeviceSystem). Tests install a fake. Thread-safe.
std::shared_ptr<DeviceSystem> deviceSystem();
// Installs a device system and returns the previous one (null restores the default on next use).
std::shared_ptr<DeviceSystem> setDeviceSystem(std::shared_ptr<DeviceSystem> system);
// deviceSystem()->createSystemDeviceEnum(devEnum).
Result createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum);

// A virtual camera component is a shared library that exports this entry (C linkage): it appends its
// devices of the category to `monikers` and returns kOk, or a failure when it cannot offer them now.
using ComponentEnumerateFn = Result (*)(DeviceCategory category, std::vector<std::unique_ptr<Moniker>>* monikers);
inline constexpr char kComponentEntryName[] = "vcam_component_enumerate";

}  // namespace platform::vcam
