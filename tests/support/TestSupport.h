#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Captures what the plug-in logs through the host services library while it lives.
class LogCapture {
 public:
  struct Line {
    int level;
    std::string tag;
    std::string message;
  };
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  bool contains(const std::string& fragment) const;
  // How many lines hold the fragment.
  int count(const std::string& fragment) const;

 private:
  static void sink(void* context, int level, const char* tag, const char* message);
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

// A fresh private folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

// A UDP port that a socket of ours holds for the life of the object, so that nobody else can open it.
// port() is 0 when no free port could be bound.
class HeldUdpPort {
 public:
  HeldUdpPort();
  ~HeldUdpPort();
  HeldUdpPort(const HeldUdpPort&) = delete;
  HeldUdpPort& operator=(const HeldUdpPort&) = delete;
  uint16_t port() const { return m_port; }

 private:
  int m_socket = -1;
  uint16_t m_port = 0;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// True in an ASan or TSan build, whose stream paths run several times slower than a normal build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The threads this process runs now (its /proc/self/task entries).
size_t runningThreadCount();
