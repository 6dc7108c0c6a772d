/*
 * Starts a program with the descriptors a test asked for and talks to it through pipes. spawn
 * builds the environment and argument arrays, creates the requested pipes and gives the parent's
 * ends to a new object; when it fails it returns null and puts the reason in error. Reads go
 * through readSome into one buffer per pipe, so bytes that arrive early wait there for a later
 * call. wait reaps the child and keeps its status in m_status, which from then on blocks further
 * signals. The destructor stops the child before it closes the descriptors.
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
#include <cstring>
#include <map>
#include <system_error>

extern char** environ;

namespace {

// Clamps at 0 because poll takes a negative time-out as a wait without limit. Fractions are cut:
// 0.9 ms left gives 0.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Setting -1 makes a second call harmless; the number may by then belong to another open file.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const Options& options, std::string* error) {
  // Reads errno when it is called, so errno must still hold the cause at that point.
  auto fail = [&](const std::string& reason) -> std::unique_ptr<ChildProcess> {
    if (error != nullptr) {
      *error = reason + ": " + std::generic_category().message(errno);
    }
    return nullptr;
  };
  if (options.argv.empty()) {
    errno = EINVAL;
    return fail("no program");
  }
  // Keyed by variable name so that an entry from the options replaces the inherited one: A=1 in
  // environ and A=2 in options leave only A=2.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    variables[text.substr(0, text.find('='))] = text;
  }
  for (const std::string& text : options.environment) {
    variables[text.substr(0, text.find('='))] = text;
  }
  std::vector<std::string> envStrings;
  envStrings.reserve(variables.size());
  for (auto& [name, text] : variables) {
    envStrings.push_back(text);
  }
  // These pointers refer to the characters inside envStrings, which must not change or go away
  // before posix_spawnp returns. The same holds for argv and argvStrings.
  std::vector<char*> envp;
  envp.reserve(envStrings.size() + 1);
  for (std::string& text : envStrings) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings = options.argv;
  std::vector<char*> argv;
  argv.reserve(argvStrings.size() + 1);
  for (std::string& text : argvStrings) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int dataPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the original descriptors out of the started program, which gets only the dup2
  // copies. If the child inherited the write end of its own input, it would not see the end after
  // closeInput.
  if ((options.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.pipeData && ::pipe2(dataPipe, O_CLOEXEC) != 0)) {
    return fail("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdout) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  }
  if (options.pipeData) {
    posix_spawn_file_actions_adddup2(&actions, dataPipe[1], 3);
  }
  if (!options.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  }
  if (options.pipeStdin) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipeStdin) {
    // A child that has gone must fail writeLine, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  const int spawned = posix_spawnp(&child->m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. While the parent held a write end open, reading that pipe
  // would never report its end.
  for (int fd : {inPipe[0], outPipe[1], dataPipe[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Stored before the result is checked, so that the destructor closes them when the start failed.
  child->m_stdin = inPipe[1];
  child->m_stdout = outPipe[0];
  child->m_data = dataPipe[0];
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno, which fail reads.
    errno = spawned;
    // With -1 the destructor's stop returns at once and signals nothing.
    child->m_pid = -1;
    return fail("cannot start " + options.argv[0]);
  }
  // The process id still denotes this child, since nothing has reaped it yet.
  child->m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child->m_pid, 0));
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  closeFd(m_stdin);
  closeFd(m_stdout);
  closeFd(m_data);
  closeFd(m_pidFd);
}

// Makes one read of up to 65536 bytes. False covers a time-out, the end of the pipe and an error
// alike. After the deadline, poll still runs with 0, so data that is already there is taken.
bool ChildProcess::readSome(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
  if (fd < 0) {
    return false;
  }
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, remainingMs(deadline));
  if (ready <= 0) {
    return false;
  }
  char chunk[65536];
  const ssize_t got = ::read(fd, chunk, sizeof(chunk));
  if (got <= 0) {
    return false;
  }
  into->append(chunk, static_cast<size_t>(got));
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched first, as one read can bring several lines: "ab\ncd" gives "ab" now
    // and leaves "cd" until its newline arrives.
    const size_t newline = m_stdoutBuffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = m_stdoutBuffer.substr(0, newline);
      m_stdoutBuffer.erase(0, newline + 1);
      return line;
    }
    if (!readSome(m_stdout, &m_stdoutBuffer, deadline)) {
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::readUntil(const std::string& fragment, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // All lines share one deadline, and lines without the fragment are dropped.
    std::optional<std::string> line = readLine(std::chrono::milliseconds(remainingMs(deadline)));
    if (!line || line->find(fragment) != std::string::npos) {
      return line;
    }
  }
}

bool ChildProcess::writeLine(const std::string& line) {
  const std::string bytes = line + "\n";
  size_t written = 0;
  // write may accept only part of the bytes, so the loop goes on from written. With the input
  // closed the loop is skipped and the final comparison gives false.
  while (m_stdin >= 0 && written < bytes.size()) {
    const ssize_t result = ::write(m_stdin, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      return false;
    }
    written += static_cast<size_t>(result);
  }
  return written == bytes.size();
}

void ChildProcess::closeInput() { closeFd(m_stdin); }

bool ChildProcess::readData(void* buffer, size_t size, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes received before a time-out stay buffered: if 5 of 8 arrived, the next call needs only 3
  // more.
  while (m_dataBuffer.size() < size) {
    if (!readSome(m_data, &m_dataBuffer, deadline)) {
      return false;
    }
  }
  std::memcpy(buffer, m_dataBuffer.data(), size);
  m_dataBuffer.erase(0, size);
  return true;
}

bool ChildProcess::signal(int signalNumber) {
  // Once the child is reaped the system may give its id to another process, and kill with -1 would
  // reach far more than one process.
  if (m_pid <= 0 || m_status) {
    return false;
  }
  return ::kill(m_pid, signalNumber) == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_status || m_pid <= 0) {
    return m_status;
  }
  // A pidfd becomes readable when its process ends, so the waitpid below then has a status to
  // collect. Without a pidfd, WNOHANG makes this a single check.
  if (m_pidFd >= 0) {
    pollfd entry{m_pidFd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
      return std::nullopt;
    }
  }
  int status = 0;
  const pid_t reaped = ::waitpid(m_pid, &status, m_pidFd >= 0 ? 0 : WNOHANG);
  if (reaped == m_pid) {
    m_status = status;
  }
  return m_status;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (m_pid <= 0 || m_status) {
    return m_status;
  }
  signal(SIGTERM);
  if (auto status = wait(grace)) {
    return status;
  }
  // SIGTERM can be caught or ignored, SIGKILL cannot.
  signal(SIGKILL);
  return wait(std::chrono::milliseconds(5000));
}
