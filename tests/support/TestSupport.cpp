/*
 * Gives tests small objects that hold something for their lifetime (a log sink, a folder, an
 * environment variable, a UDP port) and let go of it in the destructor, plus a file reader and a
 * thread count. The constructors record in members what the destructors need to release or
 * restore. When mkdtemp or bind fails, the object still exists, with an empty path or port 0, and
 * the test has to check for that.
 */
#include "TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hostcore/HostCore.h"

LogCapture::LogCapture() {
  HostCoreCallbacks callbacks{};
  // sink() is static, so the object itself travels as the context; that is why the class cannot be
  // copied.
  callbacks.context = this;
  callbacks.log = &LogCapture::sink;
  HostCore_Register(&callbacks);
}

LogCapture::~LogCapture() { HostCore_Register(nullptr); }

void LogCapture::sink(void* context, int level, const char* tag, const char* message) {
  auto* self = static_cast<LogCapture*>(context);
  // Lines may arrive on one thread while the test reads them on another.
  std::lock_guard<std::mutex> guard(self->m_mutex);
  self->m_lines.push_back(Line{level, tag, message});
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_lines;
}

// Takes no lock here: count() locks the mutex, which is not recursive.
bool LogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

int LogCapture::count(const std::string& fragment) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  int found = 0;
  for (const Line& line : m_lines) {
    // A line that holds the fragment twice still counts once.
    found += line.message.find(fragment) != std::string::npos ? 1 : 0;
  }
  return found;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vctest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) != nullptr) {
    m_path = pattern;
  }
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a file it cannot delete without throwing; an exception
  // leaving a destructor would end the program.
  std::error_code ignored;
  if (!m_path.empty()) {
    std::filesystem::remove_all(m_path, ignored);
  }
}

// A test sets its variables before it starts the threads that read them.
// NOLINTBEGIN(concurrency-mt-unsafe)
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  if (const char* old = std::getenv(name)) {
    // Unset and set to an empty text are different states, so a flag is kept beside the old value.
    m_had = true;
    m_old = old;
  }
  // A null value removes the variable for the life of the object.
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    ::setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}
// NOLINTEND(concurrency-mt-unsafe)

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

size_t runningThreadCount() {
  // ThreadSanitizer starts a thread of its own with the process's first one: made before anything counts.
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

HeldUdpPort::HeldUdpPort() : m_socket(socket(AF_INET, SOCK_DGRAM, 0)) {
  // The zeroed port makes the kernel choose a free one at bind, and getsockname then reads back
  // which.
  sockaddr_in address{};
  address.sin_family = AF_INET;  // any address, as a receiver binds it
  socklen_t size = sizeof(address);
  if (m_socket >= 0 && bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    m_port = ntohs(address.sin_port);
  }
}

HeldUdpPort::~HeldUdpPort() {
  if (m_socket >= 0) {
    close(m_socket);
  }
}
