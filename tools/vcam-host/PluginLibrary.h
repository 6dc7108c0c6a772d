#pragma once
#include <string>

#include "VirtualCameraPlugin.h"

namespace vcamhost {

// The plug-in module loaded with dlopen and its three exports; unloaded with the object.
class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool load(const std::string& path, std::string* error);

  InitPluginFn initPlugin = nullptr;
  StartServiceFn startService = nullptr;
  UnInitPluginFn unInitPlugin = nullptr;

 private:
  void* m_library = nullptr;
};

}  // namespace vcamhost
