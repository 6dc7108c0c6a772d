/*
 * Holds one shared backend under a mutex, creating it on the first request after start or after a
 * null was installed.
 */
#include "GpuBackend.h"

#include <mutex>
#include <utility>

#include "VaapiGpuBackend.h"

namespace platform::gpu {

namespace {
std::mutex g_backendMutex;
std::shared_ptr<GpuBackend> g_backend;
}  // namespace

std::shared_ptr<GpuBackend> gpuBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backend) {
    g_backend = std::make_shared<VaapiGpuBackend>();
  }
  return g_backend;
}

std::shared_ptr<GpuBackend> setGpuBackend(std::shared_ptr<GpuBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  // Moved out so that the old backend is not destroyed while the lock is held.
  std::shared_ptr<GpuBackend> previous = std::move(g_backend);
  g_backend = std::move(backend);
  return previous;
}

}  // namespace platform::gpu
