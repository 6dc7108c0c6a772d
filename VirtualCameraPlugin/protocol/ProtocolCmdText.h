#pragma once
#include <memory>
#include <string>

#include "protocol/ProtocolCmd.h"

// Turns a received protocol text into a command. Bodies by code: Handshaking ProtocolHandshakingData,
// StartRtsp ProtocolRtspStartedData, CameraDevices ProtocolCameraDevicesData, CameraStatus
// ProtocolCameraStatusData, ErrorStatus ProtocolErrorStatusData; Stop, Heartbeat and SwitchToWebcamTab
// have none. Any other code (or a text without a numeric "cmd") gives null and writes
// "ProtocolCmd unknown cmd:<text>" to standard output, the text's control characters escaped (\n, \u001b, \u007f)
// so that it stays one line. A null text counts as an empty one.
std::unique_ptr<ProtocolCmd> parseProtocolCmd(const char* text);

// The compact wire text of a command: {"ver":..,"cmd":..,"data":{..}}, "data" only when the body gives members.
std::string buildProtocolCmdText(const ProtocolCmd& cmd);
