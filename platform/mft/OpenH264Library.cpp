/*
 * Loads the H.264 library at run time, looks up its create and destroy functions, and keeps it
 * loaded while a shared pointer to the object lives.
 */
#include "OpenH264Library.h"

#include <dlfcn.h>

namespace platform::mft {

namespace {
std::string loaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown loader error";
}
}  // namespace

std::shared_ptr<OpenH264Library> OpenH264Library::open(const std::string& name, std::string* reason) {
  std::shared_ptr<OpenH264Library> library(new OpenH264Library());
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  library->m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library->m_handle == nullptr) {
    if (reason != nullptr) {
      *reason = loaderError();
    }
    return nullptr;
  }
  library->m_createDecoder = reinterpret_cast<CreateDecoderFunction>(dlsym(library->m_handle, "WelsCreateDecoder"));
  library->m_destroyDecoder = reinterpret_cast<DestroyDecoderFunction>(dlsym(library->m_handle, "WelsDestroyDecoder"));
  if (library->m_createDecoder == nullptr || library->m_destroyDecoder == nullptr) {
    if (reason != nullptr) {
      *reason = loaderError();
    }
    // Dropping the half-built object closes the handle through its destructor.
    return nullptr;
  }
  return library;
}

// Both function pointers become invalid here, so decoders must be destroyed earlier.
OpenH264Library::~OpenH264Library() {
  if (m_handle != nullptr) {
    dlclose(m_handle);
  }
}

}  // namespace platform::mft
