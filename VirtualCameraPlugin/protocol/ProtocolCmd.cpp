/*
 * Builds a command by moving its version and body in.
 */
#include "protocol/ProtocolCmd.h"

ProtocolCmd::ProtocolCmd(ProtocolCmdCode cmd, std::unique_ptr<ProtocolData> data, std::string version)
    : m_version(std::move(version)), m_cmd(cmd), m_pData(std::move(data)) {}
