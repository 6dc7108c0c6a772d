#pragma once
#include <cstdint>

// The window messages the host sends to the plug-in's window, and the notifications the plug-in
// sends back through sendHostMessage.
namespace HostMessage {
constexpr uint32_t kSwitchConnectType = 0x416;
constexpr uint32_t kDisconnectCamera = 0x417;
constexpr uint32_t kConnectAction = 0x418;
constexpr uint32_t kProtocolMessage = 0x419;
constexpr uint32_t kShowInTray = 0x427;
constexpr uint32_t kServiceError = 0x434;
constexpr uint32_t kShowMin = 0x43D;
constexpr uint32_t kSystemHibernate = 0x43E;
constexpr uint32_t kShowRestore = 0x441;
constexpr uint32_t kDevicePairState = 0x448;
constexpr uint32_t kHostAttempt = 0x457;
}  // namespace HostMessage

namespace HostNotify {
constexpr uint32_t kConnectionState = 1042;  // first: device id text or null; second: state
constexpr uint32_t kConnectionEnded = 1052;  // first: 0; second: reason 768..777
constexpr uint32_t kShowWebcamView = 1091;   // 0, 0
constexpr uint32_t kEngineFailed = 1113;     // 3, 0

// Connection states; the low byte is the plug-in's service number.
constexpr uint32_t kStateConnecting = 0x203;
constexpr uint32_t kStateStreaming = 0x103;
constexpr uint32_t kStateDisconnected = 0x003;
constexpr uint32_t kOpenedByUser = 0x10000;
}  // namespace HostNotify

// The plug-in's service number with the host's service manager.
constexpr unsigned char kCameraServiceNumber = 3;
