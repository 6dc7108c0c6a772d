#pragma once
#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraOffer.h"

// Reads the EnumFormat params of the camera a consumer is about to link to (the node named `target`, or
// every Video/Source node when no target is named) and reports, once they are read, when the consumer's
// request matches none of them. PipeWire fails such a negotiation on the consumer's side without a word,
// so without this a consumer would wait for its whole time-out. Cameras that appear later are read as
// they come. Runs on the loop of `core`.
class CameraOfferProbe {
 public:
  // `refused` gets the offer that does not take the request; for no target, the offers of all cameras.
  using Refused = std::function<void(const std::string& offered)>;

  CameraOfferProbe(pw_core* core, std::string target, uint32_t spaFormat, uint32_t width, uint32_t height,
                   Refused refused);
  ~CameraOfferProbe();
  CameraOfferProbe(const CameraOfferProbe&) = delete;
  CameraOfferProbe& operator=(const CameraOfferProbe&) = delete;

 private:
  struct Camera;

  static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, uint32_t id);
  static void onCoreDone(void* data, uint32_t id, int seq);
  static void onParam(void* data, int seq, uint32_t id, uint32_t index, uint32_t next, const spa_pod* param);

  bool wanted(const spa_dict* props) const;
  void judge();

  pw_core* m_core;
  std::string m_target;
  uint32_t m_format;
  uint32_t m_width;
  uint32_t m_height;
  Refused m_refused;
  pw_registry* m_registry = nullptr;
  spa_hook m_registryListener{};
  spa_hook m_coreListener{};
  std::vector<std::unique_ptr<Camera>> m_cameras;
  bool m_reported = false;
};
