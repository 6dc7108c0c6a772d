#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vclink {

// Splits a byte stream into lines ended by '\n' (a '\r' before it is dropped). A line longer than the
// bound, or a partial line that already exceeds it, is an error after which the reader yields nothing:
// the stream's framing can no longer be trusted. Used by one thread.
class LineReader {
 public:
  enum class Status { LINE, NEED_MORE, TOO_LONG };

  explicit LineReader(size_t maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

  void append(std::string_view bytes);
  // The next complete line into *line (without its end), or why there is none.
  Status next(std::string* line);
  // Bytes held that do not yet form a line.
  size_t pending() const { return m_buffer.size() - m_start; }

 private:
  size_t m_maxLineBytes;
  std::string m_buffer;
  size_t m_start = 0;    // first byte not yet returned
  size_t m_scanned = 0;  // bytes after m_start already known to hold no '\n'
  bool m_failed = false;
};

}  // namespace vclink
