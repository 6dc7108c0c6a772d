#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vclink {

// The phone's first line.
struct LinkHello {
  std::string deviceId;
  std::string deviceName;
  int serviceVersion = 1;
  std::string token;
};

// A service message: a protocol text for one of the host's services, either way.
struct LinkService {
  int service = 0;
  std::string data;
};

// The host's refusal; the link is closed after it unless the code says otherwise.
struct LinkError {
  std::string code;
  std::string message;
};

// Error codes of the host's error lines.
namespace LinkErrorCode {
constexpr const char* kBadHello = "bad-hello";
constexpr const char* kBadToken = "bad-token";
constexpr const char* kBusy = "busy";
constexpr const char* kLineTooLong = "line-too-long";
constexpr const char* kBadLine = "bad-line";
constexpr const char* kUnknownService = "unknown-service";  // keeps the link
constexpr const char* kNoCamera = "no-camera";              // keeps the link: the host has no PipeWire session
constexpr const char* kHelloTimeout = "hello-timeout";
}  // namespace LinkErrorCode

// Parses and builds the lines of the phone link: one compact JSON object per line. Parsing is strict
// (the input is hostile) and never throws; building always gives one line without its '\n'.
class LinkCodec {
 public:
  static constexpr size_t kMaxLineBytes = size_t{1} << 20;
  static constexpr int kLinkVersion = 1;
  static constexpr int kCameraService = 3;
  static constexpr size_t kMaxDeviceIdBytes = 128;
  static constexpr size_t kMaxDeviceNameBytes = 256;
  static constexpr size_t kMaxTokenBytes = 256;

  // Phone to host. On failure *why says what was wrong (for the log; never contains the token).
  static std::optional<LinkHello> parseHello(std::string_view line, std::string* why);
  static std::optional<LinkService> parseService(std::string_view line, std::string* why);

  // Host to phone.
  enum class HostLineKind { WELCOME, SERVICE, ERROR, INVALID };
  struct HostLine {
    HostLineKind kind = HostLineKind::INVALID;
    std::string deviceId;  // welcome
    LinkService service;
    LinkError error;
  };
  static HostLine parseHostLine(std::string_view line);

  static std::string helloLine(const LinkHello& hello);
  static std::string welcomeLine(std::string_view deviceId);
  static std::string serviceLine(int service, std::string_view data);
  static std::string errorLine(std::string_view code, std::string_view message);
};

}  // namespace vclink
