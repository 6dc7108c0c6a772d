#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/MediaParametersSet.h"
#include "protocol/ProtocolData.h"

class CJSonObject;

// The phone's stream announcement (receive-only) and the input locator made from it: for the prefix
// "srtp://" an SDP file in the per-user folder (it holds the SRTP key, so it is owner-only), otherwise a
// network URL "<prefix><url>:<port>". Texts from the phone that could reshape the SDP file or name a
// non-network input give the empty locator. Used by one thread at a time.
class ProtocolRtspStartedData : public ProtocolData {
 public:
  static constexpr const char* kSdpPrefix = "srtp://";

  // Text members count only when they are non-empty strings; numbers default to 0. The parameter sets exist
  // only when "mediaFormat" is present.
  explicit ProtocolRtspStartedData(const CJSonObject& data);

  // The locator, made on the first call (writing the SDP file for "srtp://") and returned unchanged afterwards;
  // owned by the body. Empty when none could be made.
  const char* getLocator();

  // The SDP file that getLocator wrote, or empty. The caller that keeps the locator decides, with this, whether
  // the file is its own to delete.
  const std::string& sdpFilePath() const { return m_sdpFilePath; }
  bool wroteSdpFile() const { return !m_sdpFilePath.empty(); }

  // The folder SDP files go to: platform::appDataDir() + "/Ombrix" (empty when there is no per-user folder).
  static std::string sdpFolder();
  // Whether a path has the form of an SDP file this plug-in writes: sdpFolder()/ombrix_<signed int>.sdp.
  static bool isSdpFilePath(const std::string& path);

  const std::string& prefix() const { return m_prefix; }
  const std::string& url() const { return m_url; }
  int32_t port() const { return m_port; }
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  int32_t cameraId() const { return m_cameraId; }
  // The SRTP master key and salt (base64). Never log it.
  const std::string& key() const { return m_key; }
  // Null when the message had no "mediaFormat".
  const MediaParametersSet* parametersSet() const { return m_pParametersSet.get(); }
  int32_t isWebRTC() const { return m_isWebRTC; }
  const std::string& webRTCData() const { return m_webRTCData; }

 private:
  std::string makeLocator();
  std::string writeSdpFile();

  std::string m_prefix;
  std::string m_url;
  int32_t m_port = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_cameraId = 0;
  std::optional<std::string> m_locator;
  std::string m_key;
  std::unique_ptr<MediaParametersSet> m_pParametersSet;
  int32_t m_isWebRTC = 0;
  std::string m_webRTCData;
  std::string m_sdpFilePath;
};
