#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace platform::rtc {

// The library's trace file: one line per event ("2026-12-24T14:33:11.123Z W peer 3: text"). One per
// process, configured by setDebugTraceConfig; silent until then. Thread-safe.
class RtcTrace {
 public:
  enum Level : int32_t { kInfo = 0, kWarning = 1, kError = 2 };

  static RtcTrace& instance();

  // Opens folder/fileName (appending or anew); an empty folder closes the trace. False when the file
  // cannot be opened (the trace is then off).
  bool configure(const std::string& folder, const std::string& fileName, int32_t level, bool append);
  void write(Level level, int64_t peerId, const char* format, ...) __attribute__((format(printf, 4, 5)));
  bool enabled() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }  // NOLINT(cppcoreguidelines-owning-memory)
  };
  mutable std::mutex m_mutex;
  std::unique_ptr<std::FILE, FileCloser> m_file;
  int32_t m_level = kInfo;
};

}  // namespace platform::rtc
