#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vcamhost {

// The reference host's command line.
struct HostOptions {
  static constexpr uint16_t kDefaultPort = 47800;

  std::string pluginPath;
  bool withCallbacks = true;
  std::string address = "127.0.0.1";
  uint16_t port = kDefaultPort;
  bool allowRemote = false;
  std::string tokenFile;             // empty: the default place under the configuration folder
  std::optional<std::string> token;  // given on the command line instead of the file
  std::optional<int> runSeconds;
  bool autoConnect = false;
  bool readStdin = true;
  bool headless = false;
  bool debug = false;
  std::string imagePath;  // the placeholder PNG; empty: a drawn picture

  // False with *error set (usage text included) on a bad command line; *help for --help.
  static bool parse(int argc, char** argv, HostOptions* options, bool* help, std::string* error);
  static std::string usage(const char* program);
};

}  // namespace vcamhost
