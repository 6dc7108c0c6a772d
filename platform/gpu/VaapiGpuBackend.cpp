/*
 * Finds the first DRM render node whose VA-API driver initialises and reports its description, PCI
 * ids and decodable profiles. The probe lists nodes in number order, opens each in turn and
 * gathers a reason for every one that fails. Small owner classes close the descriptor and
 * terminate the display on each way out of a loop pass. Hardware device creation is separate and
 * goes straight to FFmpeg.
 */
#include "VaapiGpuBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::gpu {

namespace {

// Owns a descriptor and closes it once; copying is deleted because two owners would close the same
// number twice. A negative value, from a failed open, is held but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// An initialised VA display; terminated before its file descriptor closes (declared after it).
class VaDisplay {
 public:
  explicit VaDisplay(VADisplay display) : m_display(display) {}
  ~VaDisplay() {
    // vaTerminate runs only after setInitialised, so a display whose vaInitialize failed is not
    // terminated here.
    if (m_display != nullptr && m_initialised) {
      vaTerminate(m_display);
    }
  }
  VaDisplay(const VaDisplay&) = delete;
  VaDisplay& operator=(const VaDisplay&) = delete;
  VADisplay get() const { return m_display; }
  void setInitialised() { m_initialised = true; }

 private:
  VADisplay m_display;
  bool m_initialised = false;
};

// libva prints its informational lines on standard error unless told otherwise; the probe reports
// through its result instead and keeps the last error line for the reason.
void ignoreMessage(void*, const char*) {}
// The context is the probe's string for the current node. Each message replaces the one before,
// and trailing line breaks are cut so that the text fits inside a one-line reason.
void keepMessage(void* context, const char* message) {
  if (context != nullptr && message != nullptr) {
    std::string* last = static_cast<std::string*>(context);
    *last = message;
    while (!last->empty() && (last->back() == '\n' || last->back() == '\r')) {
      last->pop_back();
    }
  }
}

struct ProfileRow {
  VAProfile vaProfile;
  DecodeProfile profile;
};
// The order of these rows, not the driver's, is the order of decodeProfiles in the result. A
// profile without a row here is not reported.
constexpr ProfileRow kProfiles[] = {
    {VAProfileH264ConstrainedBaseline, DecodeProfile::H264_CONSTRAINED_BASELINE},
    {VAProfileH264Main, DecodeProfile::H264_MAIN},
    {VAProfileH264High, DecodeProfile::H264_HIGH},
    {VAProfileHEVCMain, DecodeProfile::HEVC_MAIN},
    {VAProfileHEVCMain10, DecodeProfile::HEVC_MAIN10},
};

// Render node names, in number order (renderD128 first).
std::vector<std::string> renderNodes(const std::string& directory) {
  // Pairs sort by number first, so renderD128 comes before renderD1000; sorting by name would
  // reverse them.
  std::vector<std::pair<long, std::string>> found;
  DIR* dir = opendir(directory.c_str());
  // A directory that cannot be opened looks the same to the caller as one without render nodes.
  if (dir == nullptr) {
    return {};
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // A bare "renderD" must be dropped here: strtol would leave end at the terminator, and the
    // name would pass the check below as number 0.
    if (std::strncmp(name, "renderD", 7) != 0 || name[7] == '\0') {
      continue;
    }
    char* end = nullptr;
    long number = std::strtol(name + 7, &end, 10);
    // The whole suffix must be a number, so renderD128x is skipped.
    if (end != nullptr && *end == '\0') {
      found.emplace_back(number, name);
    }
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& [number, name] : found) {
    names.push_back(std::move(name));
  }
  return names;
}

// Parses the first line of a file as one hexadecimal number, with or without 0x: "0x8086" gives
// 32902. Only blanks, tabs or a carriage return may follow it, and *value is written only on
// success.
bool readHexFile(const std::string& path, uint32_t* value) {
  std::ifstream file(path);
  std::string text;
  if (!file || !std::getline(file, text)) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  // errno reports a number too large for unsigned long; where that type has 64 bits, the
  // comparison catches values that do not fit in 32.
  if (errno != 0 || end == text.c_str() || parsed > UINT32_MAX) {
    return false;
  }
  while (*end == ' ' || *end == '\t' || *end == '\r') {
    ++end;
  }
  if (*end != '\0') {
    return false;
  }
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

VaapiGpuBackend::VaapiGpuBackend(std::string driDirectory, std::string sysfsDrmDirectory)
    : m_driDirectory(std::move(driDirectory)), m_sysfsDrmDirectory(std::move(sysfsDrmDirectory)) {}

bool VaapiGpuBackend::readPciIds(const std::string& deviceDirectory, uint32_t* vendorId, uint32_t* deviceId) {
  uint32_t vendor = 0;
  uint32_t device = 0;
  // Both files are read into locals first, so a failure of either leaves the caller's ids
  // unchanged.
  if (!readHexFile(deviceDirectory + "/vendor", &vendor) || !readHexFile(deviceDirectory + "/device", &device)) {
    return false;
  }
  *vendorId = vendor;
  *deviceId = device;
  return true;
}

// The first node that initialises ends the search, even if its profiles cannot be listed; later
// nodes are then not tried. If none does, the status keeps its default, PROBE_NO_ADAPTER, and the
// reason joins one entry per node with "; ".
AdapterProbe VaapiGpuBackend::probeAdapter() {
  AdapterProbe result;
  const std::vector<std::string> nodes = renderNodes(m_driDirectory);
  if (nodes.empty()) {
    result.reason = "no DRM render node in " + m_driDirectory;
    return result;
  }
  std::string reasons;
  for (const std::string& name : nodes) {
    const std::string path = m_driDirectory + "/" + name;
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
      reasons += (reasons.empty() ? "" : "; ") + path + ": " + std::generic_category().message(errno);
      continue;
    }
    VaDisplay display(vaGetDisplayDRM(fd.get()));
    if (display.get() == nullptr) {
      reasons += (reasons.empty() ? "" : "; ") + path + ": no VA display";
      continue;
    }
    std::string lastError;
    // Both callbacks are set before vaInitialize so that messages from initialisation are already
    // caught.
    vaSetInfoCallback(display.get(), ignoreMessage, nullptr);
    vaSetErrorCallback(display.get(), keepMessage, &lastError);
    int major = 0;
    int minor = 0;
    VAStatus status = vaInitialize(display.get(), &major, &minor);
    if (status != VA_STATUS_SUCCESS) {
      reasons += (reasons.empty() ? "" : "; ") + path + ": " + vaErrorStr(status);
      if (!lastError.empty()) {
        reasons += " (" + lastError + ")";
      }
      continue;
    }
    display.setInitialised();

    result.adapter.node = path;
    const char* vendor = vaQueryVendorString(display.get());
    result.adapter.description = vendor != nullptr ? vendor : "";
    result.adapter.hasPciIds =
        readPciIds(m_sysfsDrmDirectory + "/" + name + "/device", &result.adapter.vendorId, &result.adapter.deviceId);

    int count = vaMaxNumProfiles(display.get());
    // A negative count would turn into a huge size when cast, hence the floor of 0.
    std::vector<VAProfile> profiles(static_cast<size_t>(std::max(count, 0)));
    status = vaQueryConfigProfiles(display.get(), profiles.data(), &count);
    if (status != VA_STATUS_SUCCESS) {
      result.status = AdapterProbe::PROBE_NO_PROFILES;
      result.driverStatus = status;
      result.reason = vaErrorStr(status);
      return result;
    }
    // Cuts the list to what the driver filled in, but never beyond the array: with room for 10, an
    // answer of 12 is taken as 10.
    profiles.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(profiles.size()))));
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(std::max(vaMaxNumEntrypoints(display.get()), 0)));
    for (const ProfileRow& row : kProfiles) {
      if (std::find(profiles.begin(), profiles.end(), row.vaProfile) == profiles.end()) {
        continue;
      }
      int entrypointCount = static_cast<int>(entrypoints.size());
      // A failed query drops this profile only, so PROBE_OK can come with a short or empty profile
      // list.
      if (vaQueryConfigEntrypoints(display.get(), row.vaProfile, entrypoints.data(), &entrypointCount) !=
          VA_STATUS_SUCCESS) {
        continue;
      }
      entrypointCount = std::clamp(entrypointCount, 0, static_cast<int>(entrypoints.size()));
      // VLD is the entry point for decoding a whole bitstream. A profile the driver offers only
      // for encoding lacks it and is left out.
      if (std::find(entrypoints.begin(), entrypoints.begin() + entrypointCount, VAEntrypointVLD) !=
          entrypoints.begin() + entrypointCount) {
        result.decodeProfiles.push_back(row.profile);
      }
    }
    result.status = AdapterProbe::PROBE_OK;
    return result;
  }
  result.reason = reasons;
  return result;
}

int VaapiGpuBackend::createHwDevice(AVHWDeviceType type, AVBufferRef** device) {
  // The null device name leaves the choice of device to FFmpeg; m_driDirectory plays no part. On
  // success the caller owns the reference and must release it.
  return av_hwdevice_ctx_create(device, type, nullptr, nullptr, 0);
}

}  // namespace platform::gpu
