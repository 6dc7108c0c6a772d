#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sys/Clock.h"
#include "platform/vcam/VideoDevices.h"

namespace platform {
class Event;
}
struct AVFrame;

// What the virtual camera asks for while it streams (property 2).
struct CameraAcceptableData {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
};

// The plug-in's client of the virtual camera component: finds it among the video input devices, reads its
// version, state and requested format, watches its state-change event and hands it pictures.
// Threads: property reads and deliveries from any thread (the component is free-threaded); the watch is
// started and stopped by one thread at a time (the engine's watcher).
class CameraDevice {
 public:
  // The first video input device that offers the picture property and event access; none otherwise.
  // `clock` paces the retries of the event calls.
  static std::unique_ptr<CameraDevice> create(platform::Clock& clock = platform::SteadyClock::instance());
  ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Property 0, read at creation; 0 if that read failed.
  uint32_t getVersion() const { return m_version; }
  // Reads property `propertyId` (4 bytes for ids 0 and 1, 12 for id 2). Negative on failure.
  int32_t get(uint32_t propertyId, void* buffer, uint32_t size);
  // Property 2, decoded.
  int32_t getAcceptableData(CameraAcceptableData* data);
  // Property 3: one tightly packed picture of the acceptable format. Callers need not check the result.
  int32_t deliverFrame(const uint8_t* data, uint32_t size);
  // One picture written by `writer` straight into memory the camera lends (no packed copy in between);
  // the results of deliverFrame, or kNoInterface from a camera that lends none (deliver packed bytes then).
  int32_t deliverPicture(platform::vcam::PictureWriter& writer);
  // A converted picture (see packPicture) the cheapest way the camera takes it: written into a buffer it
  // lends, else packed (into `packed` where needed) and delivered as property 3.
  int32_t deliverConverted(const AVFrame& picture, std::vector<uint8_t>& packed);
  // A converted picture as property 3 takes it (YUYV422, BGR24, NV12 or I420; rows packed, plane after
  // plane): its own first plane when already packed, else a copy in `packed`. Null (size 0) for a picture
  // of another format.
  static const uint8_t* packPicture(const AVFrame& picture, std::vector<uint8_t>& packed, uint32_t& size);

  // Enables the state-change event with `event`; false when a watch is already set or enabling failed
  // three times (the record then stays set until stopWatchStateChange).
  bool startWatchStateChange(platform::Event* event);
  void stopWatchStateChange();

 private:
  CameraDevice(platform::Clock& clock, std::unique_ptr<platform::vcam::SystemDeviceEnum> devEnum,
               std::unique_ptr<platform::vcam::EnumMoniker> enumMoniker,
               std::unique_ptr<platform::vcam::Moniker> moniker, std::unique_ptr<platform::vcam::Filter> filter,
               platform::vcam::PropertySet* propertySet, platform::vcam::KsControl* ksControl);

  uint32_t m_version = 0;
  std::unique_ptr<platform::vcam::KsEventData> m_pEventData;
  // Released in reverse order: the control and property set (borrowed from the filter), the filter, the
  // moniker, the enumeration, the enumerator.
  std::unique_ptr<platform::vcam::SystemDeviceEnum> m_pDevEnum;
  std::unique_ptr<platform::vcam::EnumMoniker> m_pEnumMoniker;
  std::unique_ptr<platform::vcam::Moniker> m_pMoniker;
  std::unique_ptr<platform::vcam::Filter> m_pFilter;
  platform::vcam::PropertySet* m_pPropertySet;
  platform::vcam::KsControl* m_pKsControl;
  platform::vcam::PictureSink* m_pPictureSink = nullptr;  // borrowed from the filter too; may be null
  platform::Clock& m_clock;
};
