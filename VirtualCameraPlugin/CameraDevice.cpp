/*
 * Finds the first video input filter that answers the camera's property set, keeps it open, and
 * carries property reads, pictures and event requests to it. The search builds the object only
 * after a candidate has passed each check, so an existing device has its property set and control
 * pointers. Pictures travel through the filter's picture sink or, when there is none, as packed
 * bytes set on the frame property. The state-change watch hangs on one record, m_pEventData, which
 * is set from the first start attempt until the stop.
 */
#include "CameraDevice.h"

#include <chrono>
#include <cstdio>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "host/PluginLog.h"
#include "media/FramePictureWriter.h"
#include "platform/sys/StopSignal.h"

using namespace platform::vcam;

namespace {

// Each event call gets up to three tries with a pause after all but the last, so one that keeps
// failing spends 2 x 100 ms waiting.
constexpr int kEventAttempts = 3;
constexpr std::chrono::milliseconds kEventRetryDelay{100};

// Built byte by byte, so neither the host's byte order nor the buffer's alignment matters: 80 07
// 00 00 gives 0x0780, which is 1920. The casts before the shifts keep a high top byte out of a
// signed int's sign bit.
uint32_t readLittleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::unique_ptr<CameraDevice> CameraDevice::create(platform::Clock& clock) {
  std::unique_ptr<SystemDeviceEnum> devEnum;
  Result result = createSystemDeviceEnum(&devEnum);
  if (!succeeded(result) || !devEnum) {
    std::printf("CoCreateInstance fail %d\n", result);
    std::fflush(stdout);
    return nullptr;
  }
  std::unique_ptr<EnumMoniker> enumMoniker;
  result = devEnum->createClassEnumerator(DeviceCategory::VideoInput, &enumMoniker, 0);
  // Compared with kOk itself rather than through succeeded(), so any other success code ends the
  // search too.
  if (result != kOk || !enumMoniker) {
    return nullptr;
  }
  std::unique_ptr<Moniker> moniker;
  while (enumMoniker->next(&moniker) == kOk && moniker) {
    // Lives for one pass: a rejected candidate is released before the next is bound, and the
    // pointers queried from it go with it.
    std::unique_ptr<Filter> filter;
    if (!succeeded(moniker->bindToObject(&filter)) || !filter) {
      continue;
    }
    PropertySet* propertySet = filter->queryPropertySet();
    if (propertySet == nullptr) {
      continue;
    }
    uint32_t support = 0;
    if (!succeeded(propertySet->querySupported(kVcamPropertySet, VCAM_PROP_FRAME, &support))) {
      continue;
    }
    KsControl* ksControl = filter->queryKsControl();
    if (ksControl == nullptr) {
      continue;
    }
    // The enumerators are moved out from inside the loop, which works only because this pass
    // returns.
    std::unique_ptr<CameraDevice> device(new CameraDevice(clock, std::move(devEnum), std::move(enumMoniker),
                                                          std::move(moniker), std::move(filter), propertySet,
                                                          ksControl));
    device->m_pPictureSink = device->m_pFilter->queryPictureSink();
    uint32_t version = 0;
    // get() needs the finished object, so the version is read after construction.
    device->m_version = device->get(VCAM_PROP_VERSION, &version, sizeof(version)) < 0 ? 0 : version;
    return device;
  }
  return nullptr;
}

CameraDevice::CameraDevice(platform::Clock& clock, std::unique_ptr<SystemDeviceEnum> devEnum,
                           std::unique_ptr<EnumMoniker> enumMoniker, std::unique_ptr<Moniker> moniker,
                           std::unique_ptr<Filter> filter, PropertySet* propertySet, KsControl* ksControl)
    : m_pDevEnum(std::move(devEnum)),
      m_pEnumMoniker(std::move(enumMoniker)),
      m_pMoniker(std::move(moniker)),
      m_pFilter(std::move(filter)),
      m_pPropertySet(propertySet),
      m_pKsControl(ksControl),
      m_clock(clock) {}

CameraDevice::~CameraDevice() {
  // A watch left on would keep the component setting an event for a record that no longer exists (and
  // whose address a later record may reuse): turn it off first.
  stopWatchStateChange();
  m_pKsControl = nullptr;
  m_pPropertySet = nullptr;
  m_pFilter.reset();
  m_pMoniker.reset();
  m_pEnumMoniker.reset();
  m_pDevEnum.reset();
}

// The returned byte count is not passed on. Callers judge by the sign of the result and therefore
// preset their buffers to zero.
int32_t CameraDevice::get(uint32_t propertyId, void* buffer, uint32_t size) {
  uint32_t returned = 0;
  return m_pPropertySet->get(kVcamPropertySet, propertyId, nullptr, 0, buffer, size, &returned);
}

// The 12 bytes hold width at offset 0, height at 4 and fourcc at 8, each little-endian. On failure
// `data` keeps its old contents; a null `data` only yields the result code.
int32_t CameraDevice::getAcceptableData(CameraAcceptableData* data) {
  uint8_t bytes[kAcceptableDataSize] = {};
  const int32_t result = get(VCAM_PROP_ACCEPTABLE_DATA, bytes, sizeof(bytes));
  if (result < 0) {
    return result;
  }
  if (data != nullptr) {
    data->width = readLittleEndian(bytes);
    data->height = readLittleEndian(bytes + 4);
    data->fourcc = readLittleEndian(bytes + 8);
  }
  return result;
}

int32_t CameraDevice::deliverFrame(const uint8_t* data, uint32_t size) {
  return m_pPropertySet->set(kVcamPropertySet, VCAM_PROP_FRAME, nullptr, 0, data, size);
}

int32_t CameraDevice::deliverPicture(platform::vcam::PictureWriter& writer) {
  return m_pPictureSink != nullptr ? m_pPictureSink->writePicture(writer) : kNoInterface;
}

int32_t CameraDevice::deliverConverted(const AVFrame& picture, std::vector<uint8_t>& packed) {
  FramePictureWriter writer(picture);
  const int32_t lent = deliverPicture(writer);
  // Only kNoInterface leads on to packing. Any other result, a failure included, is final, so one
  // picture is not handed over twice.
  if (lent != kNoInterface) {
    return lent;
  }
  uint32_t size = 0;
  const uint8_t* bytes = packPicture(picture, packed, size);
  return bytes != nullptr ? deliverFrame(bytes, size) : kInvalidArg;
}

const uint8_t* CameraDevice::packPicture(const AVFrame& picture, std::vector<uint8_t>& packed, uint32_t& size) {
  // FFmpeg's numbers for the formats the camera takes.
  constexpr int kYuyv422 = 1;
  constexpr int kBgr24 = 3;
  constexpr int kNv12 = 23;
  constexpr int kI420 = 0;
  size = 0;
  const int format = picture.format;
  if (format != kYuyv422 && format != kBgr24 && format != kNv12 && format != kI420) {
    return nullptr;
  }
  const auto pixelFormat = static_cast<AVPixelFormat>(format);
  // Alignment 1 means rows without padding: 1280x720 takes 1,843,200 bytes as YUYV422 and
  // 1,382,400 as NV12.
  const int bytes = av_image_get_buffer_size(pixelFormat, picture.width, picture.height, 1);
  if (bytes <= 0) {
    return nullptr;
  }
  const bool planar = format == kNv12 || format == kI420;
  const int rowBytes = planar ? 0 : av_image_get_linesize(pixelFormat, picture.width, 0);
  // A single-plane picture is lent as it is when its stride equals the row: BGR24 at width 640
  // needs 1920 bytes, so a stride of 1984 forces the copy. Planar pictures are copied regardless,
  // because their planes need not lie next to each other. The lent pointer is good only as long as
  // the picture's own buffer.
  if (!planar && picture.linesize[0] == rowBytes) {
    size = static_cast<uint32_t>(bytes);
    return picture.data[0];
  }
  // The returned pointer is into this vector, so it holds until the caller next resizes or frees
  // it.
  packed.resize(static_cast<size_t>(bytes));
  if (av_image_copy_to_buffer(packed.data(), bytes, picture.data, picture.linesize, pixelFormat, picture.width,
                              picture.height, 1) < 0) {
    return nullptr;
  }
  size = static_cast<uint32_t>(bytes);
  return packed.data();
}

bool CameraDevice::startWatchStateChange(platform::Event* event) {
  if (m_pEventData) {
    return false;
  }
  // Kept on the heap because the component is given its address, and the same address must be
  // presented again to end the watch.
  m_pEventData = std::make_unique<KsEventData>(KsEventData{KSEVENTF_EVENT_HANDLE, event, {0, 0}});
  KsEvent description{kVcamEventSet, kVcamEventStateChange, KSEVENT_TYPE_ENABLE};
  for (int attempt = 1; attempt <= kEventAttempts; ++attempt) {
    uint32_t returned = 0;
    const Result result =
        m_pKsControl->ksEvent(&description, sizeof(description), m_pEventData.get(), sizeof(KsEventData), &returned);
    VC_LOG(3, "CameraDevice", "startWatchStateChange: 0x%X, %d", static_cast<unsigned>(result),
           static_cast<int>(returned));
    if (succeeded(result)) {
      return true;
    }
    if (attempt < kEventAttempts) {
      // Nothing else can reach this local signal, so the wait runs its full length.
      platform::StopSignal never;
      m_clock.waitFor(kEventRetryDelay, never);
    }
  }
  return false;
}

void CameraDevice::stopWatchStateChange() {
  if (!m_pEventData) {
    return;
  }
  for (int attempt = 1; attempt <= kEventAttempts; ++attempt) {
    uint32_t returned = 0;
    // A null description together with the record that enabled the event is the request to disable
    // it.
    const Result result = m_pKsControl->ksEvent(nullptr, 0, m_pEventData.get(), sizeof(KsEventData), &returned);
    VC_LOG(3, "CameraDevice", "stopWatchStateChange: 0x%X, %d", static_cast<unsigned>(result),
           static_cast<int>(returned));
    if (succeeded(result)) {
      break;
    }
    if (attempt < kEventAttempts) {
      platform::StopSignal never;
      m_clock.waitFor(kEventRetryDelay, never);
    }
  }
  // Freed only after the component was asked to let go of it; once it is null, a new watch may
  // start.
  m_pEventData.reset();
}
