#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "PhoneSession.h"
#include "SrtpStreamer.h"

namespace vcamphone {

// The phone simulator's command line, faults included.
struct PhoneOptions {
  std::string hostAddress = "127.0.0.1";
  uint16_t hostPort = 47800;
  std::optional<std::string> token;
  std::string tokenFile;  // empty: the host's default place
  std::string deviceId = "vcam-phone-1";
  std::string deviceName = "Simulated phone";
  int serviceVersion = 2;
  int connectRetrySeconds = 10;
  std::optional<int> runSeconds;
  PhoneSession::Options session;
  SrtpStreamer::Settings stream;
  // Stream straight to this UDP port with the key of keyFile, without a host.
  std::optional<uint16_t> sendToPort;
  std::string keyFile;

  // Faults on the link and in the stream (times in seconds).
  bool wrongToken = false;
  bool badLinkLine = false;
  std::optional<double> dropStreamAfter;
  std::optional<double> silentAfter;
  std::optional<double> sleepAfter;
  double sleepFor = 0;
  std::optional<double> dropLinkAfter;

  static bool parse(int argc, char** argv, PhoneOptions* options, bool* help, std::string* error);
  static std::string usage(const char* program);
};

}  // namespace vcamphone
