/*
 * Runs a child process with pipes on its input and output and bounds each read or exit wait with
 * poll. start must succeed before the other calls are useful. Output bytes pass through a line
 * reader that persists between calls, so a line split over several reads is joined. Reaping the
 * child resets the pid, which tells signal and the destructor that nothing is left to kill.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught, so the blocking wait ends, and it keeps the child from staying a
  // zombie.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& stderrPath) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child; if it inherited the write end of its
  // own input, it would never see end of file after closeInput.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return false;
  }
  vclink::UniqueFd childIn(in[0]);
  m_input.reset(in[1]);
  m_output.reset(out[0]);
  // Closed in the parent when start returns, so that reading reports end of file once the child's
  // side is gone.
  vclink::UniqueFd childOut(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  // args[0] is used as a path, without a PATH search, so argv needs at least one element.
  const int result = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    m_pid = -1;
    return false;
  }
  // A pidfd becomes readable when the process exits, which lets wait use poll with a timeout. If
  // opening it fails, m_pid stays set and the destructor still cleans up.
  m_pidFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
  return m_pidFd.valid();
}

bool ChildProcess::writeLine(const std::string& line) {
  const std::string bytes = line + "\n";
  size_t written = 0;
  while (written < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop continues from what was written.
    const ssize_t result = ::write(m_input.get(), bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      return false;
    }
    written += static_cast<size_t>(result);
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    // Buffered lines come before the end and deadline checks: after "a\nb\n" and end of file, both
    // lines are still returned, even with a timeout of 0.
    if (m_reader.next(&line) == vclink::LineReader::Status::LINE) {
      return line;
    }
    if (m_ended) {
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd wait{m_output.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) {
      // Timeout and interruption both return to the top, where the deadline decides.
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(m_output.get(), buffer, sizeof buffer);
    if (got > 0) {
      m_reader.append(std::string_view(buffer, static_cast<size_t>(got)));
    } else if (got == 0 || errno != EINTR) {
      m_ended = true;
    }
  }
}

std::optional<std::string> ChildProcess::readUntil(const std::string& fragment, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // One deadline covers all the lines: if the first takes 15000 of 20000 ms, 5000 remain. Lines
    // that do not match are dropped.
    std::optional<std::string> line = readLine(static_cast<int>(std::max<int64_t>(left, 0)));
    if (!line || line->find(fragment) != std::string::npos) {
      return line;
    }
  }
}

// The guard matters because kill treats 0 and -1 as groups of processes.
bool ChildProcess::signal(int number) { return m_pid > 0 && ::kill(m_pid, number) == 0; }

std::optional<int> ChildProcess::wait(int timeoutMs) {
  if (m_pid <= 0) {
    return std::nullopt;
  }
  pollfd exited{m_pidFd.get(), POLLIN, 0};
  if (::poll(&exited, 1, timeoutMs) <= 0) {
    // The child is left running and unreaped, so wait can be called again.
    return std::nullopt;
  }
  int status = 0;
  if (::waitpid(m_pid, &status, 0) != m_pid) {
    return std::nullopt;
  }
  // Once reaped, the pid may be reused by the system and must not be signalled again.
  m_pid = -1;
  if (!WIFEXITED(status)) {
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}
