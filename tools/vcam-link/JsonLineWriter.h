#pragma once
#include <cstdio>
#include <mutex>

#include "JsonValue.h"

namespace vclink {

// Writes one JSON object per line and flushes it, so that a reading process sees every event at once.
// Thread-safe: lines from several threads never interleave.
class JsonLineWriter {
 public:
  explicit JsonLineWriter(std::FILE* out) : m_out(out) {}
  void write(const JsonValue& value);

 private:
  std::mutex m_mutex;
  std::FILE* m_out;
};

}  // namespace vclink
