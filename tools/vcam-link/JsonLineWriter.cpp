/*
 * Builds the whole line before taking the lock, which then covers just the write and flush.
 */
#include "JsonLineWriter.h"

#include <string>

namespace vclink {

void JsonLineWriter::write(const JsonValue& value) {
  std::string line = value.dump();
  line.push_back('\n');
  std::lock_guard<std::mutex> guard(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_out);
  std::fflush(m_out);
}

}  // namespace vclink
