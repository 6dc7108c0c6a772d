#pragma once
#include <string>

namespace platform {

// The per-user data folder that stands in for %APPDATA%: $APPDATA when set, else $XDG_RUNTIME_DIR,
// else $HOME/.local/state. Empty when none of them is set.
std::string appDataDir();
// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config. Empty when neither is set.
std::string configDir();
// Reads an environment variable; empty when unset.
std::string environment(const char* name);

}  // namespace platform
