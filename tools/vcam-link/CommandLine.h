#pragma once
#include <optional>
#include <string>

namespace vclink {

// Walks a tool's command line by the rules all our tools share: "--name" or "--name VALUE"; the
// parser names each option before asking for its value, so an unknown option is reported as unknown
// even as the last word; a value may not look like an option ("--port --headless" lacks the port).
// The first fault ends the walk and becomes one line, "tool: what is wrong; what to do".
class CommandLine {
 public:
  CommandLine(const char* tool, int argc, char** argv);

  // Moves to the next word; false at the end or once a fault was found.
  bool next();
  const std::string& option() const { return m_option; }
  bool is(const char* name) const { return m_option == name; }

  // The word after the option; none (a fault "OPTION needs WHAT") when there is none.
  std::optional<std::string> text(const std::string& what);
  // The value as a whole number from low to high; none (a fault naming the range) otherwise.
  std::optional<long long> integer(long long low, long long high, const std::string& what = {});
  // The value as a number from low to high; none (a fault naming what it needs) otherwise.
  std::optional<double> number(double low, double high, const std::string& what);

  // Marks the line bad: "tool: WRONG; TODO", TODO "see TOOL --help" when not given. Returns false.
  bool fail(const std::string& wrong, const std::string& todo = {});
  // The current option is not one of the tool's.
  bool unknown() { return fail("unknown option " + m_option); }
  // The option's value was read but does not fit: "bad value VALUE for OPTION: it needs WHAT".
  bool badValue(const std::string& value, const std::string& what);

  bool failed() const { return !m_error.empty(); }
  // The fault's line, newline included; empty when none.
  const std::string& error() const { return m_error; }

  // The parsing helpers, for values that come in pieces (sizes, fault arguments).
  static std::optional<long long> parseInteger(const std::string& text, long long low, long long high);
  static std::optional<double> parseNumber(const std::string& text, double low, double high);

 private:
  std::optional<std::string> valueWord(const std::string& what);

  std::string m_tool;
  int m_argc;
  char** m_argv;
  int m_index = 0;
  std::string m_option;
  std::string m_error;
};

}  // namespace vclink
