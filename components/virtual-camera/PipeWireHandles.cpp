/*
 * Initialises PipeWire once; concurrent first callers wait until pw_init returns.
 */
#include "PipeWireHandles.h"

#include <mutex>

namespace vcam {

void ensurePipeWireInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace vcam
