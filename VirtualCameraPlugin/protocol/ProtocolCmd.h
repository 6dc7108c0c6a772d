#pragma once
#include <memory>
#include <string>
#include <utility>

#include "protocol/ProtocolCmdCode.h"
#include "protocol/ProtocolData.h"

// One protocol command: version text, command code and an optional body, which it owns.
class ProtocolCmd {
 public:
  static constexpr const char* kVersion = "1";

  explicit ProtocolCmd(ProtocolCmdCode cmd, std::unique_ptr<ProtocolData> data = nullptr,
                       std::string version = kVersion);

  const std::string& version() const { return m_version; }
  ProtocolCmdCode cmd() const { return m_cmd; }
  // The body, or null. The command keeps ownership.
  ProtocolData* data() const { return m_pData.get(); }
  // The body as the type its code implies (see parseProtocolCmd), or null when the body is of another type.
  template <typename T>
  T* dataAs() const {
    return dynamic_cast<T*>(m_pData.get());
  }
  // Hands the body over to the caller; the command has no body afterwards.
  std::unique_ptr<ProtocolData> takeData() { return std::move(m_pData); }

 private:
  std::string m_version;
  ProtocolCmdCode m_cmd;
  std::unique_ptr<ProtocolData> m_pData;
};
