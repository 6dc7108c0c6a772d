/*
 * Builds per-user folder paths from environment variables, read anew on each call; nothing is
 * created or checked on disk.
 */
#include "UserPaths.h"

#include <cstdlib>

namespace platform {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string appDataDir() {
  for (const char* name : {"APPDATA", "XDG_RUNTIME_DIR"}) {
    std::string value = environment(name);
    // A variable set to an empty string counts as unset, so the search moves on to the next name.
    if (!value.empty()) {
      return value;
    }
  }
  std::string home = environment("HOME");
  return home.empty() ? std::string() : home + "/.local/state";
}

std::string configDir() {
  std::string value = environment("XDG_CONFIG_HOME");
  if (!value.empty()) {
    return value;
  }
  std::string home = environment("HOME");
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace platform
