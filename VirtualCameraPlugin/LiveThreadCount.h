#pragma once
#include <chrono>

// Counts the plug-in's threads that may outlive their owner (a detached thread finishing its last
// report). unInitPlugin waits for the count to reach zero, so the host never unloads code a thread
// still runs. Callable from any thread.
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
};
