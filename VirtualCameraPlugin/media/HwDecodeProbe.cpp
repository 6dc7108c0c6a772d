/*
 * Answers from a single adapter probe whether a codec can be decoded in hardware, by ruling out
 * one obstacle after another: no adapter, a black-listed device for H.265, no profiles, and last
 * no profile of the codec. No result is kept between calls.
 */
#include "HwDecodeProbe.h"

#include <algorithm>
#include <utility>

#include "host/PluginLog.h"
#include "hostcore/HostCore.h"

using platform::gpu::AdapterProbe;
using platform::gpu::DecodeProfile;

namespace {

constexpr const char* kTag = "HwDecodeProbe";
// The kind of decoder the host's black list is asked about.
constexpr int kBlackListDecoderKind = 2;

struct ProfileRow {
  DecodeProfile profile;
  int codecId;
};
// Profiles that count as support for a codec, searched in this order.
constexpr ProfileRow kProfileTable[] = {
    {DecodeProfile::H264_HIGH, HwDecodeProbe::kCodecH264},
    {DecodeProfile::H264_MAIN, HwDecodeProbe::kCodecH264},
    {DecodeProfile::H264_CONSTRAINED_BASELINE, HwDecodeProbe::kCodecH264},
    {DecodeProfile::HEVC_MAIN, HwDecodeProbe::kCodecH265},
    {DecodeProfile::HEVC_MAIN10, HwDecodeProbe::kCodecH265},
};

}  // namespace

HwDecodeProbe::HwDecodeProbe(std::shared_ptr<platform::gpu::GpuBackend> backend) : m_pBackend(std::move(backend)) {}

bool HwDecodeProbe::IsHardwareDecodeSupported(int codecId) const {
  const AdapterProbe probe = m_pBackend ? m_pBackend->probeAdapter() : AdapterProbe{};
  if (probe.status == AdapterProbe::PROBE_NO_ADAPTER) {
    VC_LOG(3, kTag, "initFakeDirect3D failed");
    VC_LOG(3, kTag, "IsHardwareDecodeSupported no graphics adapter: %s", probe.reason.c_str());
    return false;
  }
  if (probe.adapter.hasPciIds) {
    VC_LOG(2, kTag, "IsHardwareDecodeSupported DeviceId:%ld ,DeviceName:%s ,Description:%s",
           static_cast<long>(probe.adapter.deviceId), probe.adapter.node.c_str(), probe.adapter.description.c_str());
    // Only H.265 is checked, and only with known PCI ids, since the host is asked by vendor and
    // device; without them the question is skipped and the profiles decide.
    if (codecId == kCodecH265 &&
        Cloud_IsDecoderDeviceBlackList(probe.adapter.vendorId, probe.adapter.deviceId, kBlackListDecoderKind) != 0) {
      VC_LOG(4, kTag, "black list device");
      return false;
    }
  }
  if (probe.status == AdapterProbe::PROBE_NO_PROFILES) {
    VC_LOG(3, kTag, "failed to get video service %d", probe.driverStatus);
    return false;
  }
  // One matching profile is enough. For codec 173 on an adapter that offers only HEVC_MAIN10, the
  // three H.264 rows are skipped, HEVC_MAIN is not found and the last row gives true. A codec id
  // without a row gives false.
  for (const ProfileRow& row : kProfileTable) {
    if (row.codecId == codecId && std::find(probe.decodeProfiles.begin(), probe.decodeProfiles.end(), row.profile) !=
                                      probe.decodeProfiles.end()) {
      return true;
    }
  }
  return false;
}
