/*
 * Watches the registry for matching nodes and compares what they offer with one requested format
 * and size. onGlobal() binds a node, asks for its formats and sends a core sync; onParam()
 * collects the answers; onCoreDone() marks the node as read and calls judge(), which may call
 * m_refused. The callbacks get plain pointers to the probe or to a Camera, so both must outlive
 * their listeners.
 */
#include "CameraOfferProbe.h"

#include <spa/param/param.h>
#include <spa/utils/dict.h>

#include <algorithm>
#include <cstring>
#include <utility>

// Held by pointer in m_cameras, because the listener hook and the callback data refer to its
// address, which must not change when the vector grows.
struct CameraOfferProbe::Camera {
  CameraOfferProbe* probe = nullptr;
  uint32_t id = 0;
  pw_node* node = nullptr;
  spa_hook listener{};
  CameraOffer offer;
  // The core sync sent after the params were asked for: its reply means they have all come.
  int sync = -1;
  // Tells a camera that answered with no formats from one that has yet to answer.
  bool read = false;
};

namespace {

bool equals(const char* value, const std::string& wanted) { return value != nullptr && wanted == value; }

}  // namespace

CameraOfferProbe::CameraOfferProbe(pw_core* core, std::string target, uint32_t spaFormat, uint32_t width,
                                   uint32_t height, Refused refused)
    : m_core(core),
      m_target(std::move(target)),
      m_format(spaFormat),
      m_width(width),
      m_height(height),
      m_refused(std::move(refused)) {
  // Static because PipeWire keeps a pointer to the event table rather than a copy; the same holds
  // for the other tables.
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &CameraOfferProbe::onCoreDone;
    return events;
  }();
  static const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &CameraOfferProbe::onGlobal;
    events.global_remove = &CameraOfferProbe::onGlobalRemove;
    return events;
  }();
  pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
  m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
  if (m_registry != nullptr) {
    pw_registry_add_listener(m_registry, &m_registryListener, &registryEvents, this);
  }
}

// Hooks come off before their proxies are destroyed. The core is not destroyed here and only loses
// its listener.
CameraOfferProbe::~CameraOfferProbe() {
  for (const std::unique_ptr<Camera>& camera : m_cameras) {
    spa_hook_remove(&camera->listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(camera->node));
  }
  if (m_registry != nullptr) {
    spa_hook_remove(&m_registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
  }
  spa_hook_remove(&m_coreListener);
}

bool CameraOfferProbe::wanted(const spa_dict* props) const {
  if (props == nullptr) {
    return false;
  }
  // With a target set, the media class is not looked at.
  if (!m_target.empty()) {
    // A target is named as PipeWire takes it: by node name or object serial.
    return equals(spa_dict_lookup(props, PW_KEY_NODE_NAME), m_target) ||
           equals(spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL), m_target);
  }
  return equals(spa_dict_lookup(props, PW_KEY_MEDIA_CLASS), "Video/Source");
}

void CameraOfferProbe::onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                                uint32_t /*version*/, const spa_dict* props) {
  auto* self = static_cast<CameraOfferProbe*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !self->wanted(props)) {
    return;
  }
  auto* node = static_cast<pw_node*>(pw_registry_bind(self->m_registry, id, type, PW_VERSION_NODE, 0));
  if (node == nullptr) {
    return;
  }
  static const pw_node_events nodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.param = &CameraOfferProbe::onParam;
    return events;
  }();
  auto camera = std::make_unique<Camera>();
  camera->probe = self;
  camera->id = id;
  camera->node = node;
  pw_node_add_listener(node, &camera->listener, &nodeEvents, camera.get());
  // The order matters: a sync sent before this request could be answered before the params arrive,
  // and judge() would then see an empty offer.
  pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
  camera->sync = pw_core_sync(self->m_core, PW_ID_CORE, 0);
  self->m_cameras.push_back(std::move(camera));
}

void CameraOfferProbe::onGlobalRemove(void* data, uint32_t id) {
  auto* self = static_cast<CameraOfferProbe*>(data);
  auto gone = std::find_if(self->m_cameras.begin(), self->m_cameras.end(),
                           [id](const std::unique_ptr<Camera>& camera) { return camera->id == id; });
  if (gone != self->m_cameras.end()) {
    spa_hook_remove(&(*gone)->listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>((*gone)->node));
    self->m_cameras.erase(gone);
  }
}

void CameraOfferProbe::onParam(void* data, int /*seq*/, uint32_t id, uint32_t /*index*/, uint32_t /*next*/,
                               const spa_pod* param) {
  auto* camera = static_cast<Camera*>(data);
  if (id == SPA_PARAM_EnumFormat) {
    camera->offer.add(param);
  }
}

void CameraOfferProbe::onCoreDone(void* data, uint32_t id, int seq) {
  auto* self = static_cast<CameraOfferProbe*>(data);
  if (id != PW_ID_CORE) {
    return;
  }
  // Replies to syncs that others sent on this core match no camera and are passed over.
  for (const std::unique_ptr<Camera>& camera : self->m_cameras) {
    if (camera->sync == seq) {
      camera->read = true;
      self->judge();
      return;
    }
  }
}

// Reports at most once: when all known cameras have been read, none takes the request and at least
// one listed a format. With two known cameras that both refuse, the first reply returns early at
// the unread one and the second leads to the report.
void CameraOfferProbe::judge() {
  if (m_reported) {
    return;
  }
  // A camera still being read, or one that lists nothing (yet), may still take the request.
  CameraOffer offered;
  bool any = false;
  for (const std::unique_ptr<Camera>& camera : m_cameras) {
    if (!camera->read) {
      return;
    }
    if (camera->offer.empty()) {
      continue;
    }
    if (camera->offer.takes(m_format, m_width, m_height)) {
      return;
    }
    offered.merge(camera->offer);
    any = true;
  }
  if (any) {
    // Set before the call, so that a judge() reached from within the callback cannot report twice.
    m_reported = true;
    m_refused(offered.describe());
  }
}
