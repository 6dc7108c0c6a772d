/*
 * Opens the named library on each load and wraps it in a module; when opening fails, load returns
 * null and leaves reason to the open call.
 */
#include "OpenH264Provider.h"

#include <utility>

#include "OpenH264Library.h"
#include "OpenH264Module.h"

namespace platform::mft {

OpenH264Provider::OpenH264Provider(std::string libraryName) : m_libraryName(std::move(libraryName)) {}

std::unique_ptr<TransformModule> OpenH264Provider::load(std::string* reason) {
  std::shared_ptr<OpenH264Library> library = OpenH264Library::open(m_libraryName, reason);
  if (!library) {
    return nullptr;
  }
  return std::make_unique<OpenH264Module>(std::move(library));
}

}  // namespace platform::mft
