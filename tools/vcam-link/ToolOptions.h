#pragma once
#include <cstdio>
#include <optional>
#include <string>

namespace vclink {

// Exit status of every tool for a command line it does not take.
constexpr int kExitBadCommandLine = 2;

// The start of a tool's main over its options type (static parse and usage): none to go on with the options
// filled in, else the exit status after printing the error's one line (2) or the help (0).
template <class Options>
std::optional<int> parseToolOptions(int argc, char** argv, Options* options) {
  bool help = false;
  std::string error;
  if (!Options::parse(argc, argv, options, &help, &error)) {
    std::fputs(error.c_str(), stderr);
    return kExitBadCommandLine;
  }
  if (help) {
    std::fputs(Options::usage(argv[0]).c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace vclink
