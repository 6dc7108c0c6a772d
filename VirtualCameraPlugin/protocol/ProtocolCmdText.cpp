#include "protocol/ProtocolCmdText.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "ProtocolCameraStatusData.h"
#include "ProtocolRtspStartedData.h"
#include "json/CJSonObject.h"
#include "jsontext/JsonText.h"
#include "protocol/ProtocolCameraDevicesData.h"
#include "protocol/ProtocolErrorStatusData.h"
#include "protocol/ProtocolHandshakingData.h"
#include "protocol/ProtocolRedaction.h"

namespace {

// The codes a phone may send us; everything else is reported as unknown.
bool isAcceptedCode(int32_t code) {
  // A negative code converts to a value above 65535 and falls to the default.
  switch (static_cast<ProtocolCmdCode>(code)) {
    case ProtocolCmdCode::Handshaking:
    case ProtocolCmdCode::StartRtsp:
    case ProtocolCmdCode::Stop:
    case ProtocolCmdCode::CameraDevices:
    case ProtocolCmdCode::CameraStatus:
    case ProtocolCmdCode::Heartbeat:
    case ProtocolCmdCode::SwitchToWebcamTab:
    case ProtocolCmdCode::ErrorStatus:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<ProtocolData> makeBody(ProtocolCmdCode code, const CJSonObject& document) {
  // A missing or non-object "data" leaves the copy empty, so every member takes its default.
  CJSonObject data;
  document.Get("data", data);
  switch (code) {
    case ProtocolCmdCode::Handshaking:
      return ProtocolHandshakingData::fromJson(data);
    case ProtocolCmdCode::StartRtsp:
      return std::make_unique<ProtocolRtspStartedData>(data);
    case ProtocolCmdCode::CameraDevices:
      return std::make_unique<ProtocolCameraDevicesData>(data);
    case ProtocolCmdCode::CameraStatus:
      return std::make_unique<ProtocolCameraStatusData>(data);
    case ProtocolCmdCode::ErrorStatus:
      return ProtocolErrorStatusData::fromJson(data);
    default:
      return nullptr;
  }
}

}  // namespace

namespace {

std::string printableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x7F) {
      jsontext::appendHexEscape(out, byte);
    } else if (byte >= 0x20 || !jsontext::appendEscaped(out, byte)) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<ProtocolCmd> parseProtocolCmd(const char* text) {
  const std::string received = text != nullptr ? text : "";
  CJSonObject document;
  // A text that is not JSON leaves the document empty; it then has no "cmd" and is reported below.
  document.Parse(received);

  // Built once rather than assigned over the parsed text: GCC 12 misreads an assignment of the
  // default into a string that Get may have filled as an overlapping copy (-Wrestrict).
  std::string receivedVersion;
  const bool hasVersion = document.Get("ver", receivedVersion) && !receivedVersion.empty();
  std::string version = hasVersion ? std::move(receivedVersion) : std::string(ProtocolCmd::kVersion);
  int32_t code = -1;
  document.Get("cmd", code);
  if (!isAcceptedCode(code)) {
    // Standard output, not the log; the text is redacted because a malformed stream start may still carry a key,
    // and its control characters are escaped: a phone's text never becomes a line (or a terminal command) of its own.
    std::printf("ProtocolCmd unknown cmd:%s\n", printableText(redactProtocolText(received.c_str())).c_str());
    std::fflush(stdout);
    return nullptr;
  }
  const auto cmd = static_cast<ProtocolCmdCode>(code);
  return std::make_unique<ProtocolCmd>(cmd, makeBody(cmd, document), std::move(version));
}

std::string buildProtocolCmdText(const ProtocolCmd& cmd) {
  CJSonObject document;
  document.Add("ver", cmd.version());
  document.Add("cmd", static_cast<int32_t>(cmd.cmd()));
  if (cmd.data() != nullptr) {
    if (std::unique_ptr<CJSonObject> body = cmd.data()->toJson()) {
      document.Add("data", *body);
    }
  }
  return document.ToString();
}
