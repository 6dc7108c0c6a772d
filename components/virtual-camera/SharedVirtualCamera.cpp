/*
 * Hands out one process-wide node, holding the lock through creation so that concurrent first
 * callers cannot make two. A failed create leaves the pointer null, so the next call tries again.
 */
#include "SharedVirtualCamera.h"

namespace vcam {

std::mutex& SharedVirtualCamera::mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<VirtualCameraNode>& SharedVirtualCamera::current() {
  static std::shared_ptr<VirtualCameraNode> node;
  return node;
}

std::shared_ptr<VirtualCameraNode> SharedVirtualCamera::acquire(std::string* error) {
  std::lock_guard<std::mutex> guard(mutex());
  std::shared_ptr<VirtualCameraNode>& node = current();
  if (!node) {
    node = VirtualCameraNode::create(VirtualCameraNode::Options{}, error);
  }
  return node;
}

}  // namespace vcam
