#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "StreamSocket.h"

// Stream ports told to the phone, bound from the moment they are chosen until the stream's input takes them
// over. The phone starts sending as soon as it has announced its stream, before the decoder runs; a port that
// nobody has bound yet answers the first key frame with "port unreachable". Process-wide; any thread.
class HeldStreamPorts {
 public:
  struct Sockets {
    StreamSocket rtp;
    StreamSocket rtcp;  // the next port; invalid when the stream port is the last one
    const void* owner = nullptr;
  };

  // A free port from the host with its RTP socket and the next port's RTCP socket bound to `localAddress`, the
  // address the phone streams to (every address when it is not a dotted IPv4 address of this machine), and
  // held for `owner`. When no port can be bound, the host's port is returned unheld (0 when it has none).
  static uint16_t reserve(const std::string& localAddress, const void* owner);
  // Closes a port held for `owner` that no input took; nothing for a port that is not held, or held for another
  // owner (the same number may have been taken again once an input had let it go).
  static void release(int32_t port, const void* owner);
  // Hands a held port's sockets over to the caller; nothing when the port is not held.
  static std::optional<Sockets> take(uint16_t port);
  static bool isHeld(uint16_t port);
};
