/*
 * Writes formatted event lines to a single file shared by the process. One lock covers the file
 * and the level, so configure() can swap the file while other threads call write(), and their
 * lines do not interleave. Until configure() succeeds, and after it fails, write() returns without
 * output.
 */
#include "RtcTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

namespace platform::rtc {

RtcTrace& RtcTrace::instance() {
  static RtcTrace trace;
  return trace;
}

bool RtcTrace::configure(const std::string& folder, const std::string& fileName, int32_t level, bool append) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The old file is closed before the arguments are checked, so a refused call also ends tracing.
  m_file.reset();
  m_level = level;
  if (folder.empty() || fileName.empty() || fileName.find('/') != std::string::npos) {
    return false;
  }
  const std::string path = folder + "/" + fileName;
  // Owner-only: the trace holds network addresses of the user's devices.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) {
    return false;
  }
  // On success the stream owns the descriptor and closes it; on failure the descriptor is still
  // open and needs its own close.
  m_file.reset(::fdopen(fd, append ? "a" : "w"));
  if (!m_file) {
    ::close(fd);
    return false;
  }
  return true;
}

bool RtcTrace::enabled() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_file != nullptr;
}

void RtcTrace::write(Level level, int64_t peerId, const char* format, ...) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_file || level < m_level) {
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  static constexpr char kLevels[] = {'I', 'W', 'E'};
  std::fprintf(m_file.get(), "%s.%03ldZ %c peer %lld: ", stamp, now.tv_nsec / 1000000, kLevels[level],
               static_cast<long long>(peerId));
  va_list args;
  va_start(args, format);
  std::vfprintf(m_file.get(), format, args);
  va_end(args);
  std::fputc('\n', m_file.get());
  // Flushed per line, so lines already written survive a crash of the process.
  std::fflush(m_file.get());
}

}  // namespace platform::rtc
