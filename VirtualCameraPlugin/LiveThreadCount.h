#pragma once
#include <chrono>
#include <thread>

namespace platform {
class ThreadReaper;
}

// The plug-in's threads that may outlive their owner (one that closed its owner from within its own
// report): counts them, and holds the process-wide reaper they hand themselves over to. unInitPlugin
// waits for the count to reach zero and joins them, so the host never unloads code a thread still runs.
// Callable from any thread.
class LiveThreadCount {
 public:
  // Counts the calling thread from construction to destruction.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  static int count();
  // True when no counted thread is left, false when `limit` passed first.
  static bool waitForNone(std::chrono::milliseconds limit);

  // Where a thread that closes its owner hands its own handle over; joined at the next close or unload.
  static platform::ThreadReaper& reaper();
};
