#include "MallocPolicy.h"

#include <malloc.h>

namespace vcamhost {

bool MallocPolicy::pinThresholds() {
  constexpr int kThreshold = 128 * 1024;
  // NOLINTBEGIN(concurrency-mt-unsafe): called before the host starts a thread
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kThreshold) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, kThreshold) == 1;
  // NOLINTEND(concurrency-mt-unsafe)
  return mapped && trimmed;
}

}  // namespace vcamhost
