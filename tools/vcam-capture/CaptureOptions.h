#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "FrameView.h"

// What vcam-capture was asked to do.
struct CaptureOptions {
  // The camera's node name; empty: the default camera, as the session manager chooses it.
  std::string target;
  // This consumer's own node name (so that a script can link it without a session manager).
  std::string nodeName = "vcam-capture";
  CaptureFormat format = CaptureFormat::Yuy2;
  uint32_t width = 1280;
  uint32_t height = 720;
  // Stop after this many frames / seconds (0: no limit). Without either, run until SIGINT or SIGTERM.
  uint64_t frames = 0;
  double seconds = 0;
  // Give up when no format was agreed within this many seconds.
  double timeout = 10;
  std::string rawPath;
  std::string pngPath;

  // False with *error (one line) on a bad command line; *help for --help.
  static bool parse(int argc, char** argv, CaptureOptions* options, bool* help, std::string* error);
  static std::string usage(const char* program);
};
