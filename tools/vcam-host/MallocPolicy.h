#pragma once

namespace vcamhost {

// How the host's process asks glibc's malloc to keep memory: the host's choice for every library it
// loads, never the plug-in's. Call once, early in main.
class MallocPolicy {
 public:
  // Pins the mmap and trim thresholds at glibc's defaults (128 KiB). Left to glibc, both rise with the
  // largest block freed so far (a decoded picture: MiBs), and each thread's arena then keeps up to twice
  // that, freed, at its top, which malloc_trim does not give back; as every camera session runs on new
  // threads that land on other arenas, resident memory climbs by about 1 MiB a session until each arena
  // holds its share. Pinned, big blocks are mapped and unmapped as they come and go, and arena tops are
  // trimmed on free. False where malloc refuses (another allocator, a sanitizer's).
  static bool pinThresholds();
};

}  // namespace vcamhost
