/*
 * Launches a `pipewire` child in a private folder and holds the caller until its socket takes
 * connections. Both the first start and a restart go through launch(), which reuses the same
 * folder and log path, so the environment set up by start() stays valid across restarts. Readiness
 * is found by watching the folder for the socket file and then probing it with a real connection.
 */
#include "PipeWireDaemon.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// environment() spells out the same name in PIPEWIRE_REMOTE; change both together.
constexpr char kSocketName[] = "pipewire-0";

bool socketAccepts(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array keeps the terminating zero from the initialisation.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<PipeWireDaemon> PipeWireDaemon::start(std::string* error, std::chrono::milliseconds timeout) {
  std::unique_ptr<PipeWireDaemon> daemon(new PipeWireDaemon());
  const std::string& dir = daemon->m_runtime.path();
  if (dir.empty() || ::chmod(dir.c_str(), 0700) != 0) {
    if (error != nullptr) {
      *error = "cannot make a private runtime folder";
    }
    return nullptr;
  }
  daemon->m_logPath = dir + "/pipewire.log";
  if (!daemon->launch(timeout, error)) {
    return nullptr;
  }
  // Set only after a successful launch, so a failed start leaves this process's environment as it
  // was. The child does not depend on it, as launch() passes environment() explicitly.
  daemon->m_environment.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir.c_str()));
  daemon->m_environment.push_back(std::make_unique<ScopedEnv>("PIPEWIRE_RUNTIME_DIR", dir.c_str()));
  daemon->m_environment.push_back(std::make_unique<ScopedEnv>("PIPEWIRE_REMOTE", nullptr));
  return daemon;
}

bool PipeWireDaemon::restart(std::string* error, std::chrono::milliseconds timeout) {
  stop();
  return launch(timeout, error);
}

void PipeWireDaemon::stop() {
  if (m_process) {
    m_process->stop();
    m_process.reset();
  }
}

bool PipeWireDaemon::launch(std::chrono::milliseconds timeout, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error != nullptr) {
      *error = reason;
    }
    return false;
  };
  const std::string& dir = m_runtime.path();
  const std::string socketPath = dir + "/" + kSocketName;
  // Watch before starting, so the socket's creation cannot be missed.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    if (watch >= 0) {
      ::close(watch);
    }
    return fail("cannot watch the runtime folder");
  }
  ChildProcess::Options options;
  options.argv = {"pipewire"};
  options.environment = environment();
  options.stderrPath = m_logPath;
  std::string spawnError;
  m_process = ChildProcess::spawn(options, &spawnError);
  if (!m_process) {
    ::close(watch);
    return fail(spawnError);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ready = false;
  // Each turn either probes an existing socket file or, while there is none, checks the child and
  // sleeps on the watch.
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    if (::access(socketPath.c_str(), F_OK) == 0) {
      // The socket is bound just before it listens: a refused connect means "a moment", not "never".
      ready = socketAccepts(socketPath);
      if (!ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      continue;
    }
    // A child that has already ended will not make the socket, so it fails now, with the log,
    // instead of using up the time-out.
    if (m_process->wait(std::chrono::milliseconds(0))) {
      break;
    }
    // Sleeps at most 100 ms, so that the child's exit is noticed too: 3000 ms left gives 100, 40
    // gives 40. A passed deadline gives 0, as a negative value would make poll wait without end.
    pollfd entry{watch, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 100))));
    char events[4096];
    // Empties the non-blocking watch, or the next poll would return at once. The events' contents
    // do not matter, since access() decides.
    while (::read(watch, events, sizeof(events)) > 0) {
    }
  }
  ::close(watch);
  if (!ready) {
    return fail("pipewire did not start: " + log());
  }
  return true;
}

// Ends the child before the members go, so the folder is not removed under a running daemon.
PipeWireDaemon::~PipeWireDaemon() { stop(); }

std::vector<std::string> PipeWireDaemon::environment() const {
  return {"XDG_RUNTIME_DIR=" + m_runtime.path(), "PIPEWIRE_RUNTIME_DIR=" + m_runtime.path(),
          "PIPEWIRE_REMOTE=pipewire-0"};
}

std::string PipeWireDaemon::log() const {
  std::ifstream file(m_logPath);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
