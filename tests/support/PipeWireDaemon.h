#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

// A private PipeWire daemon for a test: `pipewire` in a fresh runtime folder (0700) of its own, with no
// session manager, so nothing links by itself. While it lives, this process's XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR
// point at it (PipeWire clients made here connect to it); children get environment() for the same. Stopped by
// its process id (SIGTERM, reaped), the folder removed.
class PipeWireDaemon {
 public:
  // Waits until the daemon's socket accepts a connection; none (and `error`) after the time-out.
  static std::unique_ptr<PipeWireDaemon> start(std::string* error = nullptr,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // Stops the daemon (its clients see it go) and starts a new one in the same folder, as a restarted
  // user session would; false (and `error`) when the new one does not come up.
  bool restart(std::string* error = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const std::string& runtimeDir() const { return m_runtime.path(); }
  // Environment entries that point a child process at this daemon.
  std::vector<std::string> environment() const;
  // The daemon's own log (standard error), for failure messages.
  std::string log() const;

 private:
  PipeWireDaemon() = default;
  bool launch(std::chrono::milliseconds timeout, std::string* error);
  void stop();

  TempDir m_runtime;
  std::vector<std::unique_ptr<ScopedEnv>> m_environment;
  std::unique_ptr<ChildProcess> m_process;
  std::string m_logPath;
};
