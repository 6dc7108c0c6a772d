/*
 * Lists the cameras of a shared library loaded at run time. createSystemDeviceEnum hands out an
 * enumerator that shares ownership of the system; its createClassEnumerator asks entry() for the
 * library's function, which fills a list of monikers that a ListEnumMoniker then hands out. The
 * function pointer is cached under the mutex once found, so later enumerations skip the load.
 */
#include "ComponentDeviceSystem.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "ListEnumMoniker.h"

namespace platform::vcam {

namespace {

constexpr char kComponentPathVariable[] = "VCAM_COMPONENT";
constexpr char kComponentFileName[] = "libvcam_component.so";

class ComponentDeviceEnum final : public SystemDeviceEnum {
 public:
  explicit ComponentDeviceEnum(std::shared_ptr<ComponentDeviceSystem> system) : m_system(std::move(system)) {}

  Result createClassEnumerator(DeviceCategory category, std::unique_ptr<EnumMoniker>* enumerator,
                               uint32_t /*flags*/) override {
    if (enumerator == nullptr) {
      return kPointer;
    }
    enumerator->reset();
    std::vector<std::unique_ptr<Moniker>> monikers;
    // A component that is missing and one that fails both end as an empty category (kFalse), not
    // as an error; monikers collected before a failure are dropped.
    if (ComponentEnumerateFn entry = m_system->entry()) {
      if (!succeeded(entry(category, &monikers))) {
        monikers.clear();
      }
    }
    if (monikers.empty()) {
      return kFalse;
    }
    *enumerator = std::make_unique<ListEnumMoniker>(std::move(monikers));
    return kOk;
  }

 private:
  // A client keeps its enumerator for its whole life, even past a change of the process's device system.
  std::shared_ptr<ComponentDeviceSystem> m_system;
};

}  // namespace

ComponentDeviceSystem::ComponentDeviceSystem(std::string componentPath) : m_componentPath(std::move(componentPath)) {}

std::string ComponentDeviceSystem::defaultComponentPath() {
  if (const char* path = std::getenv(kComponentPathVariable); path != nullptr && *path != '\0') {
    return path;
  }
  Dl_info info{};
  // dladdr names the file that holds this very function: if that is /opt/app/libplatform.so, the
  // component is sought at /opt/app/libvcam_component.so.
  if (dladdr(reinterpret_cast<void*>(&ComponentDeviceSystem::defaultComponentPath), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
      return self.substr(0, slash + 1) + kComponentFileName;
    }
  }
  // With no directory known, the bare name leaves the lookup to dlopen's own search.
  return kComponentFileName;
}

ComponentEnumerateFn ComponentDeviceSystem::entry() {
  // Held across the load, so that two first callers cannot both run it.
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_entry != nullptr) {
    return m_entry;
  }
  // Never closed: the component's camera node and its thread live until the process ends.
  void* library = dlopen(m_componentPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "vcam: cannot load the virtual camera component: %s\n", dlerror());
    return nullptr;
  }
  m_entry = reinterpret_cast<ComponentEnumerateFn>(dlsym(library, kComponentEntryName));
  if (m_entry == nullptr) {
    std::fprintf(stderr, "vcam: %s has no %s\n", m_componentPath.c_str(), kComponentEntryName);
  }
  return m_entry;
}

Result ComponentDeviceSystem::createSystemDeviceEnum(std::unique_ptr<SystemDeviceEnum>* devEnum) {
  if (devEnum == nullptr) {
    return kPointer;
  }
  // Null when no shared_ptr owns this object, for example one on the stack; the call then fails
  // and leaves *devEnum untouched.
  std::shared_ptr<ComponentDeviceSystem> self = weak_from_this().lock();
  if (!self) {
    return kFail;
  }
  *devEnum = std::make_unique<ComponentDeviceEnum>(std::move(self));
  return kOk;
}

}  // namespace platform::vcam
