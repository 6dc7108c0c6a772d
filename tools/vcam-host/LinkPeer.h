#pragma once
#include <string>
#include <string_view>

namespace vcamhost {

// A phone on the link, as its hello and its socket describe it.
struct LinkPeer {
  std::string deviceId;
  std::string deviceName;
  int serviceVersion = 1;
  std::string remoteIp;
  std::string localIp;

  // The host's rule for device ids: equal without regard to ASCII letter case.
  static bool sameDevice(std::string_view first, std::string_view second);
};

}  // namespace vcamhost
