/*
 * Steps through argv: next() takes an option, the value readers take the word after it, and the
 * parse helpers check that word against a range. The first fault is kept in m_error and makes
 * next() return false, so a caller loops on next() and then asks failed().
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vclink {

CommandLine::CommandLine(const char* tool, int argc, char** argv) : m_tool(tool), m_argc(argc), m_argv(argv) {}

bool CommandLine::next() {
  // The index starts at 0 and moves before the read, so the program's name is skipped.
  if (failed() || m_index + 1 >= m_argc) {
    return false;
  }
  m_option = m_argv[++m_index];
  return true;
}

std::optional<std::string> CommandLine::valueWord(const std::string& what) {
  // Only a leading "--" counts as an option, so "-5" can be a value. The index stays put on
  // failure.
  if (m_index + 1 >= m_argc || std::string(m_argv[m_index + 1]).rfind("--", 0) == 0) {
    fail(m_option + " needs " + what);
    return std::nullopt;
  }
  return std::string(m_argv[++m_index]);
}

std::optional<std::string> CommandLine::text(const std::string& what) { return valueWord(what); }

std::optional<long long> CommandLine::integer(long long low, long long high, const std::string& what) {
  const std::string needs =
      what.empty() ? "a whole number from " + std::to_string(low) + " to " + std::to_string(high) : what;
  const std::optional<std::string> word = valueWord(needs);
  if (!word) {
    return std::nullopt;
  }
  const std::optional<long long> value = parseInteger(*word, low, high);
  if (!value) {
    badValue(*word, needs);
  }
  return value;
}

std::optional<double> CommandLine::number(double low, double high, const std::string& what) {
  const std::optional<std::string> word = valueWord(what);
  if (!word) {
    return std::nullopt;
  }
  const std::optional<double> value = parseNumber(*word, low, high);
  if (!value) {
    badValue(*word, what);
  }
  return value;
}

bool CommandLine::fail(const std::string& wrong, const std::string& todo) {
  // Later faults are dropped, so the message names the first one.
  if (!failed()) {
    m_error = m_tool + ": " + wrong + "; " + (todo.empty() ? "see " + m_tool + " --help" : todo) + "\n";
  }
  return false;
}

bool CommandLine::badValue(const std::string& value, const std::string& what) {
  return fail("bad value \"" + value + "\" for " + m_option + ": it needs " + what);
}

std::optional<long long> CommandLine::parseInteger(const std::string& text, long long low, long long high) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // fail a good number. The end check refuses trailing text: "80x" stops at 'x'.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> CommandLine::parseNumber(const std::string& text, double low, double high) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // "nan" and "inf" parse, but no option of ours means them.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vclink
