// Feeds arbitrary texts through the protocol parser, every body reader and the stream-start locator (which
// writes SDP files into a private folder), and through the key redaction. Checks that an SDP file always has
// exactly its fixed lines and that a URL locator always names a stream scheme.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ProtocolCameraStatusData.h"
#include "ProtocolRtspStartedData.h"
#include "hostcore/HostCore.h"
#include "json/CJSonObject.h"
#include "protocol/MediaParametersSet.h"
#include "protocol/ProtocolCameraDevicesData.h"
#include "protocol/ProtocolCmdText.h"
#include "protocol/ProtocolErrorStatusData.h"
#include "protocol/ProtocolHandshakingData.h"
#include "protocol/ProtocolRedaction.h"
#include "protocol/SdpFileFolder.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every line ends with CR LF, no bare CR or LF, and the count is the fixed one of the H.264 or H.265 form.
void checkSdpFile(const std::string& path, bool h265) {
  check(ProtocolRtspStartedData::isSdpFilePath(path), "the SDP file has our name form");
  struct stat info {};
  check(::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0,
        "the SDP file is a regular owner-only file");
  const std::string bytes = readFile(path);
  size_t lines = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      check(i + 1 < bytes.size() && bytes[i + 1] == '\n', "CR only before LF");
      ++lines;
      ++i;
    } else {
      check(bytes[i] != '\n', "no bare LF");
      check(static_cast<unsigned char>(bytes[i]) >= 32, "no control bytes");
    }
  }
  check(!bytes.empty() && bytes.back() == '\n', "the file ends with a line end");
  check(lines == (h265 ? 10u : 11u), "the SDP file has exactly its fixed lines");
}

void exerciseStreamStart(const CJSonObject& data) {
  ProtocolRtspStartedData body(data);
  const std::string locator = body.getLocator();
  check(locator == body.getLocator(), "the locator is made once");
  if (body.wroteSdpFile()) {
    check(locator == body.sdpFilePath(), "the locator is the SDP file");
    checkSdpFile(locator, body.parametersSet() != nullptr && body.parametersSet()->isH265());
    SdpFileFolder::remove(locator);
  } else if (!locator.empty()) {
    const std::string prefixes[] = {"rtsp://", "rtp://", "udp://", "tcp://", "http://", "https://", "tls://"};
    bool stream = false;
    for (const std::string& prefix : prefixes) {
      stream = stream || locator.rfind(prefix, 0) == 0;
    }
    check(stream, "a URL locator names a network stream");
    check(locator.find_first_of("\r\n \t/?#@", locator.find("://") + 3) == std::string::npos,
          "a URL locator holds only an address and port");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzprocess::setUp("protocol", HostCoreCallbacks{});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* cText = text.c_str();  // stops at the first NUL, as a received text does

  if (auto cmd = parseProtocolCmd(cText)) {
    if (auto* start = cmd->dataAs<ProtocolRtspStartedData>()) {
      start->getLocator();
      if (start->wroteSdpFile()) {
        SdpFileFolder::remove(start->sdpFilePath());
      }
    }
    const std::string built = buildProtocolCmdText(*cmd);
    auto again = parseProtocolCmd(built.c_str());
    check(again != nullptr && again->cmd() == cmd->cmd(), "a parsed command builds to a text of the same code");
  }

  CJSonObject document;
  if (document.Parse(cText)) {
    ProtocolCameraStatusData status(document);
    ProtocolCameraStatusData copy = status;
    check(copy.m_angleStates == status.m_angleStates, "a status copy holds the same states");
    ProtocolCameraDevicesData devices(document);
    check(devices.count() == (document.IsArray() ? document.GetArraySize() : 0), "one id per list element");
    auto handshake = ProtocolHandshakingData::fromJson(document);
    handshake->toJson();
    auto error = ProtocolErrorStatusData::fromJson(document);
    error->toJson();
    for (uint32_t format = 0; format < 4; ++format) {
      auto sets = MediaParametersSet::fromJson(document, format);
      sets->m_h264.toJson();
      sets->m_h265.toString();
    }
    exerciseStreamStart(document);
  }

  redactProtocolText(cText);
  return 0;
}
