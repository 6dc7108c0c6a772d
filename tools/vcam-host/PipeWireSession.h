#pragma once
#include <string>

namespace vcamhost {

// Whether this process can reach the user's PipeWire daemon, where the plug-in's virtual camera lives:
// without it no application sees the camera, so the host says so at start and tells each phone.
class PipeWireSession {
 public:
  // True when a connection to the daemon opens (it is closed again at once); false with *error saying
  // what failed.
  static bool reachable(std::string* error);
  // The line the host prints and sends to phones when the session is missing.
  static std::string missingAdvice(const std::string& error);
};

}  // namespace vcamhost
