#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform::gpu {

// Decoding profiles a graphics adapter may offer for full (bitstream-level) decoding.
enum class DecodeProfile : uint8_t {
  H264_CONSTRAINED_BASELINE,
  H264_MAIN,
  H264_HIGH,
  HEVC_MAIN,
  HEVC_MAIN10,
};

struct GpuAdapter {
  std::string node;         // the device the adapter was opened through, e.g. /dev/dri/renderD128
  std::string description;  // the driver's own description
  bool hasPciIds = false;   // false when the ids could not be read
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
};

// What a probe of the first usable adapter found.
struct AdapterProbe {
  enum Status : uint8_t {
    PROBE_OK,           // adapter opened, profiles listed
    PROBE_NO_ADAPTER,   // no adapter could be opened (reason says why)
    PROBE_NO_PROFILES,  // the adapter opened but would not list its decoding profiles
  };
  Status status = PROBE_NO_ADAPTER;
  int driverStatus = 0;  // the driver library's status code for PROBE_NO_PROFILES
  std::string reason;
  GpuAdapter adapter;
  std::vector<DecodeProfile> decodeProfiles;
};

}  // namespace platform::gpu
