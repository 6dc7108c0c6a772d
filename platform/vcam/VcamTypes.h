#pragma once
#include <cstdint>

namespace platform {
class Event;
}

namespace platform::vcam {

// Results in the system's numbering: zero or positive is success (kFalse: success with nothing to give).
using Result = int32_t;
inline bool succeeded(Result result) { return result >= 0; }

inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kFail = static_cast<Result>(0x80004005);
inline constexpr Result kNoInterface = static_cast<Result>(0x80004002);
inline constexpr Result kPointer = static_cast<Result>(0x80004003);
inline constexpr Result kInvalidArg = static_cast<Result>(0x80070057);
inline constexpr Result kClassNotRegistered = static_cast<Result>(0x80040154);
// The property set, or the property in it, is not offered by the device.
inline constexpr Result kPropSetUnsupported = static_cast<Result>(0x80070492);
inline constexpr Result kPropIdUnsupported = static_cast<Result>(0x80070490);
inline constexpr Result kNotFound = static_cast<Result>(0x80070490);
// The buffer is too small; the needed size is returned.
inline constexpr Result kMoreData = static_cast<Result>(0x800700EA);
// Nothing to read or take now (no consumer, no format).
inline constexpr Result kNotReady = static_cast<Result>(0x80070015);
// The picture was dropped: no free buffer.
inline constexpr Result kBusy = static_cast<Result>(0x800700AA);

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

// The virtual camera's private property set and event set.
inline constexpr Guid kVcamPropertySet{0x902B9A9C, 0x00C5, 0x11EC, {0x83, 0xAD, 0x8C, 0x8D, 0x28, 0xE1, 0x4D, 0xED}};
inline constexpr Guid kVcamEventSet{0x46122325, 0x48A0, 0x41B2, {0xB2, 0xCA, 0xDE, 0x9B, 0x6B, 0x03, 0x83, 0xF1}};

// Properties of kVcamPropertySet, none with instance data.
enum VcamProperty : uint32_t {
  VCAM_PROP_VERSION = 0,          // read, uint32
  VCAM_PROP_STATE = 1,            // read, uint32: kVcamStateIdle or kVcamStateStreaming
  VCAM_PROP_ACCEPTABLE_DATA = 2,  // read, 12 bytes: width, height, FOURCC, little-endian uint32 each
  VCAM_PROP_FRAME = 3,            // write, one tightly packed picture of the acceptable format
};

inline constexpr uint32_t kVcamStateIdle = 0;
inline constexpr uint32_t kVcamStateStreaming = 2;
inline constexpr uint32_t kAcceptableDataSize = 12;

inline constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kFourccYuy2 = makeFourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccNv12 = makeFourcc('N', 'V', '1', '2');
inline constexpr uint32_t kFourccI420 = makeFourcc('I', '4', '2', '0');
// Packed 24-bit B, G, R has no FOURCC of its own.
inline constexpr uint32_t kFourccBgr24 = 0;

// Support flags returned by PropertySet::querySupported.
inline constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
inline constexpr uint32_t KSPROPERTY_SUPPORT_SET = 2;

// Event description: the set, the event id and the request (enable).
struct KsEvent {
  Guid set;
  uint32_t id;
  uint32_t flags;
};
inline constexpr uint32_t KSEVENT_TYPE_ENABLE = 1;
inline constexpr uint32_t kVcamEventStateChange = 0;

// The caller's notification record: which event to set. The record's address identifies the enabled
// event, so the same record disables it again.
struct KsEventData {
  uint32_t notificationType;
  platform::Event* event;
  uintptr_t reserved[2];
};
inline constexpr uint32_t KSEVENTF_EVENT_HANDLE = 1;

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(KsEvent) == 24);
static_assert(sizeof(KsEventData) == 32);

}  // namespace platform::vcam
