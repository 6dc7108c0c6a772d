#pragma once
#include <memory>
#include <string>

#include "platform/window/HostImage.h"

namespace vcamhost {

// The host's placeholder picture for the plug-in's preview: a PNG file when one is given, else a
// picture drawn here.
class PlaceholderImage {
 public:
  static constexpr int kWidth = 576;
  static constexpr int kHeight = 324;

  // Null with *error set when the file cannot be read as a PNG.
  static std::unique_ptr<platform::HostImage> fromPng(const std::string& path, std::string* error);
  static std::unique_ptr<platform::HostImage> drawn();
};

}  // namespace vcamhost
