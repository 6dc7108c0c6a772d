#include "ProtocolRtspStartedData.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/PluginLog.h"
#include "json/CJSonObject.h"
#include "platform/sys/TickCount.h"
#include "protocol/SdpFileFolder.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace {

constexpr const char* kTag = "ProtocolRtspStartedData";
constexpr const char* kSdpFilePrefix = "/ombrix_";
constexpr const char* kSdpFileSuffix = ".sdp";

constexpr const char* kH264MediaHead =
    " RTP/AVP 96\r\nb=AS:13423\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; ";
// Built-in parameter sets (H.264 Main profile, level 4.2), for a phone that announces none: the decoder then
// learns the real ones in-band.
constexpr const char* kBuiltInH264Sets =
    "sprop-parameter-sets=J00AKppkA8ARPyzUBAQFAAADA+kAAOpg6GAAmJgAAmJau8uNDAATEwAATEtXeXCg,KO48gA==; "
    "profile-level-id=4D002A";
// H.264 NAL unit types of the two parameter sets.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
// Parameter sets are a few dozen bytes; a longer text is not one.
constexpr size_t kMaxParameterSetText = 4096;

// Schemes a phone's camera stream can arrive over; anything else (a file, a device, a nested protocol) is
// not a stream address.
constexpr std::array<std::string_view, 7> kStreamPrefixes = {"rtsp://", "rtp://",   "udp://", "tcp://",
                                                             "http://", "https://", "tls://"};

bool isStreamPrefix(const std::string& prefix) {
  for (std::string_view allowed : kStreamPrefixes) {
    if (prefix == allowed) {
      return true;
    }
  }
  return false;
}

// Four dotted decimal numbers and nothing else: the phone's address goes into a URL and the SDP c= line.
bool isDottedIpv4(const std::string& text) {
  in_addr address{};
  return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// AES-128 master key and 112-bit master salt of AES_CM_128_HMAC_SHA1_80.
constexpr size_t kSrtpKeySaltBytes = 30;

// The bytes a base64 text decodes to, as the stream input decodes the key; 0 when it does not decode.
size_t decodedSize(const std::string& text) {
  // Longer than any base64 form of the key: such a text is not decoded at all.
  constexpr size_t kMaxKeyText = 64;
  if (text.size() > kMaxKeyText) {
    return 0;
  }
  std::array<uint8_t, AV_BASE64_DECODE_SIZE(kMaxKeyText)> bytes{};
  const int size = av_base64_decode(bytes.data(), text.c_str(), static_cast<int>(bytes.size()));
  explicit_bzero(bytes.data(), bytes.size());
  return size > 0 ? static_cast<size_t>(size) : 0;
}

// Only the base64 alphabet with trailing padding, so a phone text cannot end an SDP line or add a parameter.
// An empty text is allowed: it is written as nothing.
bool isPlainBase64(const std::string& text) {
  size_t padding = 0;
  for (char c : text) {
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!alphabet || padding != 0) {
      return false;
    }
  }
  return padding <= 2;
}

// The NAL unit that a base64 parameter-set text holds; empty when it is not plain base64 or not of `nalType`.
std::vector<uint8_t> decodeParameterSet(const std::string& text, int nalType) {
  if (text.empty() || text.size() > kMaxParameterSetText || !isPlainBase64(text)) {
    return {};
  }
  std::vector<uint8_t> bytes(AV_BASE64_DECODE_SIZE(text.size()));
  const int size = av_base64_decode(bytes.data(), text.c_str(), static_cast<int>(bytes.size()));
  if (size <= 0 || (bytes[0] & 0x1F) != nalType) {
    return {};
  }
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

// The phone's own H.264 parameter sets as fmtp parameters, when it announced a usable pair: a stream that
// sends them only out of band cannot be decoded with any others. Else the built-in ones.
std::string h264SetsParameters(const MediaParametersSet* sets) {
  if (sets == nullptr || (sets->m_mediaFormat & MediaParametersSet::kFormatH264) == 0) {
    return kBuiltInH264Sets;
  }
  const H264ParametersSet& h264 = sets->m_h264;
  const std::vector<uint8_t> sps = decodeParameterSet(h264.m_sps, kNalSps);
  // The profile, its constraints and the level follow the SPS's NAL header.
  constexpr size_t kProfileLevelEnd = 4;
  if (sps.size() < kProfileLevelEnd || decodeParameterSet(h264.m_pps, kNalPps).empty()) {
    if (!h264.m_sps.empty() || !h264.m_pps.empty()) {
      VC_LOG(3, kTag, "the phone's H.264 parameter sets are not usable: the built-in ones are written");
    }
    return kBuiltInH264Sets;
  }
  char profileLevel[7];
  std::snprintf(profileLevel, sizeof(profileLevel), "%02X%02X%02X", sps[1], sps[2], sps[3]);
  return "sprop-parameter-sets=" + h264.m_sps + "," + h264.m_pps + "; profile-level-id=" + profileLevel;
}

std::string sdpText(const std::string& url, int32_t port, const std::string& key, const MediaParametersSet* sets) {
  std::string text = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 ";
  text += url;
  text += "\r\n";
  text += "t=0 0\r\na=tool:libavformat 59.4.101\r\nm=video ";
  text += std::to_string(port);
  if (sets == nullptr || !sets->isH265()) {
    text += kH264MediaHead;
    text += h264SetsParameters(sets);
  } else {
    const H265ParametersSet& h265 = sets->m_h265;
    text += " RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=fmtp:98 packetization-mode=1";
    text += "; sprop-vps=" + h265.m_vps;
    text += "; sprop-sps=" + h265.m_sps;
    text += "; sprop-pps=" + h265.m_pps;
    text += "; profile-id=" + std::to_string(h265.m_profile);
    text += "; tier-flag=" + std::to_string(h265.m_tier);
    text += "; level-id=" + std::to_string(h265.m_level);
  }
  text += "\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
  text += key;
  text += "\r\n";
  return text;
}

void readText(const CJSonObject& data, const char* name, std::string& field) {
  std::string value;
  if (data.Get(name, value)) {
    field = std::move(value);
  }
}

}  // namespace

ProtocolRtspStartedData::ProtocolRtspStartedData(const CJSonObject& data) {
  readText(data, "prefix", m_prefix);
  readText(data, "url", m_url);
  data.Get("port", m_port);
  data.Get("w", m_width);
  data.Get("h", m_height);
  data.Get("cameraId", m_cameraId);
  readText(data, "key", m_key);
  if (data.KeyExist("mediaFormat")) {
    // A format that is not a number is taken as H.264, which is how such a stream ends up treated anyway.
    int32_t format = static_cast<int32_t>(MediaParametersSet::kFormatH264);
    data.Get("mediaFormat", format);
    CJSonObject sets;
    data.Get("parametersSet", sets);
    m_pParametersSet = MediaParametersSet::fromJson(sets, static_cast<uint32_t>(format));
  }
  if (data.KeyExist("isWebRTC")) {
    data.Get("isWebRTC", m_isWebRTC);
    readText(data, "webRTCData", m_webRTCData);
  }
}

const char* ProtocolRtspStartedData::getLocator() {
  if (!m_locator) {
    m_locator = makeLocator();
  }
  return m_locator->c_str();
}

std::string ProtocolRtspStartedData::makeLocator() {
  if (m_port < 1 || m_port > UINT16_MAX) {
    VC_LOG(4, kTag, "refused stream port %d: not a UDP port", static_cast<int>(m_port));
    return std::string();
  }
  if (m_prefix == kSdpPrefix) {
    return writeSdpFile();
  }
  if (!isStreamPrefix(m_prefix)) {
    VC_LOG(4, kTag, "refused stream prefix: not a network stream scheme");
    return std::string();
  }
  if (!isDottedIpv4(m_url)) {
    VC_LOG(4, kTag, "refused stream url: not an IPv4 address");
    return std::string();
  }
  return m_prefix + m_url + ":" + std::to_string(m_port);
}

std::string ProtocolRtspStartedData::writeSdpFile() {
  // The file is read as SDP by the decoder: a phone text that could end a line or add a parameter is refused.
  if (!isDottedIpv4(m_url)) {
    VC_LOG(4, kTag, "refused stream url for the sdp file: not an IPv4 address");
    return std::string();
  }
  const H265ParametersSet* h265 = m_pParametersSet && m_pParametersSet->isH265() ? &m_pParametersSet->m_h265 : nullptr;
  if (!isPlainBase64(m_key) || (h265 != nullptr && (!isPlainBase64(h265->m_vps) || !isPlainBase64(h265->m_sps) ||
                                                    !isPlainBase64(h265->m_pps)))) {
    VC_LOG(4, kTag, "refused stream key or parameter sets for the sdp file: not plain base64");
    return std::string();
  }
  // An absent key leaves the stream in the clear; a present one must be the suite's master key and salt.
  if (!m_key.empty() && decodedSize(m_key) != kSrtpKeySaltBytes) {
    VC_LOG(4, kTag, "refused stream key: not %d bytes of SRTP master key and salt",
           static_cast<int>(kSrtpKeySaltBytes));
    return std::string();
  }

  const std::string folder = sdpFolder();
  std::string path =
      folder + kSdpFilePrefix + std::to_string(static_cast<int32_t>(platform::tickCount())) + kSdpFileSuffix;
  VC_LOG(1, kTag, "try create spd file in %s", path.c_str());
  int cause = 0;
  // The file holds the SRTP key: owner-only folder and file, and never written through a link.
  if (!SdpFileFolder::write(path, sdpText(m_url, m_port, m_key, m_pParametersSet.get()), &cause)) {
    VC_LOG(4, kTag, "failed to create spd file in %s, m_cause = %d", path.c_str(), cause);
    return std::string();
  }
  m_sdpFilePath = path;
  return path;
}

std::string ProtocolRtspStartedData::sdpFolder() { return SdpFileFolder::path(); }

bool ProtocolRtspStartedData::isSdpFilePath(const std::string& path) { return SdpFileFolder::isOwnFilePath(path); }
