#include "MallocPolicy.h"

#include <malloc.h>

namespace vcamhost {

bool MallocPolicy::pinThresholds() {
  constexpr int kThreshold = 128 * 1024;
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kThreshold) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, kThreshold) == 1;
  return mapped && trimmed;
}

}  // namespace vcamhost
