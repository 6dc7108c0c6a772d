#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A program run by a test: its standard input can be written and its standard output read line by
// line, a data pipe on descriptor 3 read in exact amounts, and it is always stopped (SIGTERM, then
// SIGKILL) and reaped by its process id. Every wait is bounded.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    // "NAME=value" entries added to (or replacing in) the test's environment.
    std::vector<std::string> environment;
    bool pipeStdout = false;
    // Standard input from a pipe (writeLine, closeInput) instead of /dev/null.
    bool pipeStdin = false;
    // A pipe whose write end the child gets as descriptor 3.
    bool pipeData = false;
    // Where standard error goes; empty: the test's own.
    std::string stderrPath;
  };

  static std::unique_ptr<ChildProcess> spawn(const Options& options, std::string* error = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // The next line of standard output without its newline; none at end of output or after the time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one contains the fragment and returns it; none at end of output or time-out.
  std::optional<std::string> readUntil(const std::string& fragment,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool writeLine(const std::string& line);
  // Ends the child's standard input (it sees end of input).
  void closeInput();
  // Reads exactly `size` bytes from the data pipe; false at its end or after the time-out.
  bool readData(void* buffer, size_t size, std::chrono::milliseconds timeout);
  bool signal(int signalNumber);
  // The exit status (as waitpid gives it) once the child ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, a bounded wait, then SIGKILL; returns the status.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  ChildProcess() = default;
  bool readSome(int fd, std::string* into, std::chrono::steady_clock::time_point deadline);

  pid_t m_pid = -1;
  int m_pidFd = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_data = -1;
  std::optional<int> m_status;
  std::string m_stdoutBuffer;
  std::string m_dataBuffer;
};
