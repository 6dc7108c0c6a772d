#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "VirtualCameraNode.h"

namespace vcam {

// The process's one virtual camera node, shared by every client: made on first use and kept until the
// process ends, so that a new engine or a reconnecting phone never makes the camera disappear. A node
// whose daemon goes away registers again with the next one by itself. Made again on a later use only
// when no daemon could be reached at all.
class SharedVirtualCamera {
 public:
  static std::shared_ptr<VirtualCameraNode> acquire(std::string* error);

 private:
  static std::mutex& mutex();
  static std::shared_ptr<VirtualCameraNode>& current();
};

}  // namespace vcam
