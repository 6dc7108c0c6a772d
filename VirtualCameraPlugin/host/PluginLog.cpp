/*
 * Builds each log line in a temporary heap buffer, source position first and message after it,
 * then passes it to Winlog_Print. When the buffer cannot be allocated the line is dropped
 * silently, and exceptions stop here.
 */
#include "PluginLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hostcore/HostCore.h"

namespace {
constexpr size_t kLogBufferSize = 2048;
}

const char* pluginLogBaseName(const char* path) noexcept {
  if (path == nullptr) {
    return "";
  }
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      base = p + 1;
    }
  }
  return base;
}

void pluginLogPrint(int level, const char* tag, const char* file, int line, const char* format, ...) noexcept {
  try {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLogBufferSize]());
    if (!buffer) {
      return;
    }
    int used = std::snprintf(buffer.get(), kLogBufferSize, "%s:%d ", pluginLogBaseName(file), line);
    if (used < 0) {
      used = 0;
    }
    // snprintf returns the length the prefix needed, not what was stored, so a prefix of 2047
    // characters or more leaves no room and the message is skipped.
    if (static_cast<size_t>(used) < kLogBufferSize - 1 && format != nullptr) {
      va_list arguments;
      va_start(arguments, format);
      std::vsnprintf(buffer.get() + used, kLogBufferSize - static_cast<size_t>(used), format, arguments);
      va_end(arguments);
    }
    buffer.get()[kLogBufferSize - 1] = '\0';
    Winlog_Print(level, tag, buffer.get());
  } catch (...) {
    try {
      Winlog_Print(3, tag, "_vsnprintf_s error");
    } catch (...) {
    }
  }
}
