#pragma once
// What a fuzz target of the plug-in's code sets up once per process: a check that stops the run with its
// reason, a quiet process (the parser's unknown-command report goes to standard output, the log nowhere) and
// a private APPDATA folder for the SDP files, removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostcore/HostCore.h"

namespace fuzzprocess {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

inline std::string& privateFolder() {
  static std::string folder;
  return folder;
}

inline void discardLog(void*, int, const char*, const char*) {}

// Registers the callbacks (a null log becomes one that discards) and points APPDATA at a new private folder
// named after the target.
inline void setUp(const char* target, HostCoreCallbacks callbacks) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(stderr, "cannot silence standard output\n");
  }
  if (callbacks.log == nullptr) {
    callbacks.log = &discardLog;
  }
  HostCore_Register(&callbacks);
  std::string pattern = std::string("/tmp/fuzz_") + target + ".XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    privateFolder() = pattern;
    ::setenv("APPDATA", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(privateFolder(), ignored);
    });
  }
}

}  // namespace fuzzprocess
