#pragma once
#include <string>
#include <vector>

// This process's memory as a soak test reads it: resident size and what glibc's malloc holds, in use and
// kept free, per arena. Freed blocks go back to the system first (malloc_trim), so what stays resident is
// either in use or kept by the allocator where it cannot give it back (the top of a thread's arena).
class ProcessMemory {
 public:
  struct Arena {
    long systemKib = 0;  // taken from the system
    long freeKib = 0;    // of that, free (in bins or at the top)
  };
  struct Figures {
    long residentKib = 0;
    long heapInUseKib = 0;  // handed out by malloc, mapped blocks included: a leak shows here
    long heapFreeKib = 0;   // kept free by malloc in its arenas
    std::vector<Arena> arenas;
  };

  static Figures now();
  // Least-squares growth per step of a series taken once a step (KiB a session, for instance).
  static double slope(const std::vector<long>& series);
  // "arenas N, system S KiB, free F KiB (most in one arena M KiB)".
  static std::string describe(const Figures& figures);
};
