#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "vcam-link/LineReader.h"
#include "vcam-link/UniqueFd.h"

// A tool run as a process by a test: its standard input and output are pipes, its standard error a
// file. Waits are bounded; the destructor kills and reaps a process that is still there.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const std::vector<std::string>& argv, const std::string& stderrPath);
  bool writeLine(const std::string& line);
  void closeInput() { m_input.reset(); }
  std::optional<std::string> readLine(int timeoutMs = 20000);
  // Reads lines until one contains the fragment; that line, or none when the output ended or time ran out.
  std::optional<std::string> readUntil(const std::string& fragment, int timeoutMs = 20000);
  bool signal(int number);
  // The exit status, or none when the process did not end within the bound (or died of a signal).
  std::optional<int> wait(int timeoutMs = 20000);

 private:
  pid_t m_pid = -1;
  vclink::UniqueFd m_pidFd;
  vclink::UniqueFd m_input;
  vclink::UniqueFd m_output;
  vclink::LineReader m_reader{size_t{1} << 20};
  bool m_ended = false;
};
