#pragma once
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "vcam-link/UniqueFd.h"

namespace vcamhost {

// The host's console thread: reads command lines from standard input and watches SIGINT, SIGTERM and
// the run time. SIGINT and SIGTERM must be blocked in every thread before any starts (main does it),
// so that they arrive here only. Callbacks run on this thread; start() starts it, stop() joins it.
class ConsoleInput {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  // reason: "end-of-input", "signal" (with the signal's name in detail) or "time".
  using EndHandler = std::function<void(const std::string& reason, const std::string& detail)>;

  ConsoleInput(bool readStdin, std::optional<int> runSeconds, LineHandler onLine, EndHandler onEnd);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  bool start(std::string* error);
  void stop();

 private:
  void run();

  bool m_readStdin;
  std::optional<int> m_runSeconds;
  LineHandler m_onLine;
  EndHandler m_onEnd;
  vclink::UniqueFd m_signalFd;
  vclink::UniqueFd m_wakeFd;
  std::thread m_thread;
};

}  // namespace vcamhost
