#include "LineReader.h"

namespace vclink {

void LineReader::append(std::string_view bytes) {
  if (m_failed) {
    return;
  }
  // Drop what was returned before growing, so the buffer stays about one line long.
  if (m_start > 0 && m_start >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  m_buffer.append(bytes);
}

LineReader::Status LineReader::next(std::string* line) {
  if (m_failed) {
    return Status::TOO_LONG;
  }
  const size_t newline = m_buffer.find('\n', m_start + m_scanned);
  if (newline == std::string::npos) {
    m_scanned = m_buffer.size() - m_start;
    // A '\r' that may still be followed by '\n' does not count against the bound.
    size_t length = m_scanned;
    if (length > 0 && m_buffer.back() == '\r') {
      --length;
    }
    if (length > m_maxLineBytes) {
      m_failed = true;
      m_buffer.clear();
      m_start = 0;
      return Status::TOO_LONG;
    }
    return Status::NEED_MORE;
  }
  size_t end = newline;
  if (end > m_start && m_buffer[end - 1] == '\r') {
    --end;
  }
  if (end - m_start > m_maxLineBytes) {
    m_failed = true;
    m_buffer.clear();
    m_start = 0;
    return Status::TOO_LONG;
  }
  line->assign(m_buffer, m_start, end - m_start);
  m_start = newline + 1;
  m_scanned = 0;
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
  }
  return Status::LINE;
}

}  // namespace vclink
