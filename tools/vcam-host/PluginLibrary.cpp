#include "PluginLibrary.h"

#include <dlfcn.h>

namespace vcamhost {

PluginLibrary::~PluginLibrary() {
  if (m_library != nullptr) {
    dlclose(m_library);
  }
}

bool PluginLibrary::load(const std::string& path, std::string* error) {
  // Kept mapped after dlclose: a thread of the plug-in that is still on its way out when unInitPlugin
  // returns must not run into unmapped code. The process ends right after anyway.
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_library == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  initPlugin = reinterpret_cast<InitPluginFn>(dlsym(m_library, "initPlugin"));
  startService = reinterpret_cast<StartServiceFn>(dlsym(m_library, "startService"));
  unInitPlugin = reinterpret_cast<UnInitPluginFn>(dlsym(m_library, "unInitPlugin"));
  if (initPlugin == nullptr || startService == nullptr || unInitPlugin == nullptr) {
    *error = "the plug-in " + path + " lacks one of initPlugin, startService, unInitPlugin";
    return false;
  }
  return true;
}

}  // namespace vcamhost
