/*
 * Keeps one provider for the whole process behind a mutex. The first request creates the OpenH264
 * one, an exchange returns the previous one, and storing null makes the next request create the
 * default again.
 */
#include "TransformProvider.h"

#include <mutex>
#include <utility>

#include "OpenH264Provider.h"

namespace platform::mft {

namespace {
std::mutex g_providerMutex;
std::shared_ptr<TransformProvider> g_provider;
}  // namespace

std::shared_ptr<TransformProvider> transformProvider() {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  if (!g_provider) {
    g_provider = std::make_shared<OpenH264Provider>();
  }
  return g_provider;
}

std::shared_ptr<TransformProvider> setTransformProvider(std::shared_ptr<TransformProvider> provider) {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  std::shared_ptr<TransformProvider> previous = std::move(g_provider);
  g_provider = std::move(provider);
  return previous;
}

}  // namespace platform::mft
