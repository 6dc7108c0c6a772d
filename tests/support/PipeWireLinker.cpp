/*
 * Mirrors the daemon's nodes and ports from registry events and uses that picture to turn two node
 * names into a link. Callbacks on the loop thread fill the maps, the last answered sync number and
 * the last error, then signal; link() sleeps on the same loop until the state it needs appears.
 * All of this is guarded by the loop's lock alone, which a wait gives up while it sleeps.
 */
#include "PipeWireLinker.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// Waits on the loop (lock held) until `done` or the deadline; false at the deadline.
template <typename Done>
bool waitUntil(pw_thread_loop* loop, const timespec& deadline, Done done) {
  // A signal says only that something changed, so the condition is tested after each wake-up. The
  // deadline is absolute, so unrelated events do not prolong the wait, and a last test catches a
  // change that arrives just as time runs out.
  while (!done()) {
    if (pw_thread_loop_timed_wait_full(loop, const_cast<timespec*>(&deadline)) != 0 && !done()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns without waiting for the registry's listing; nodes and ports come in afterwards on the
// loop thread, and link() does the waiting.
std::unique_ptr<PipeWireLinker> PipeWireLinker::connect(std::string* error) {
  vcam::ensurePipeWireInitialised();
  std::unique_ptr<PipeWireLinker> linker(new PipeWireLinker());
  auto fail = [&](const std::string& reason) -> std::unique_ptr<PipeWireLinker> {
    if (error != nullptr) {
      *error = reason;
    }
    return nullptr;
  };
  linker->m_loop.reset(pw_thread_loop_new("test-linker", nullptr));
  if (!linker->m_loop) {
    return fail("no thread loop");
  }
  linker->m_context.reset(pw_context_new(pw_thread_loop_get_loop(linker->m_loop.get()), nullptr, 0));
  if (!linker->m_context || pw_thread_loop_start(linker->m_loop.get()) < 0) {
    return fail("no context");
  }
  // Released before linker on an early return, being declared later, so the destructor can stop
  // the loop without the lock held.
  vcam::ThreadLoopLock lock(linker->m_loop.get());
  linker->m_core.reset(pw_context_connect(linker->m_context.get(), nullptr, 0));
  if (!linker->m_core) {
    return fail(std::string("cannot connect: ") + std::generic_category().message(errno));
  }
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &PipeWireLinker::onCoreDone;
    events.error = &PipeWireLinker::onCoreError;
    return events;
  }();
  pw_core_add_listener(linker->m_core.get(), &linker->m_coreListener, &coreEvents, linker.get());
  linker->m_registry.reset(pw_core_get_registry(linker->m_core.get(), PW_VERSION_REGISTRY, 0));
  static const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &PipeWireLinker::onGlobal;
    events.global_remove = &PipeWireLinker::onGlobalRemove;
    return events;
  }();
  pw_registry_add_listener(linker->m_registry.get(), &linker->m_registryListener, &registryEvents, linker.get());
  return linker;
}

PipeWireLinker::~PipeWireLinker() {
  if (m_loop) {
    {
      // The registry is a proxy living on the core, so it goes first. The lock must be free again
      // before the stop, which joins the loop thread.
      vcam::ThreadLoopLock lock(m_loop.get());
      if (m_registry) {
        spa_hook_remove(&m_registryListener);
        m_registry.reset();
      }
      if (m_core) {
        spa_hook_remove(&m_coreListener);
        m_core.reset();
      }
    }
    pw_thread_loop_stop(m_loop.get());
  }
  m_context.reset();
  m_loop.reset();
}

void PipeWireLinker::onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type, uint32_t /*version*/,
                              const spa_dict* props) {
  auto* self = static_cast<PipeWireLinker*>(data);
  if (props == nullptr) {
    return;
  }
  // Nodes without a name are left out, as link() looks them up by name. A port names its owner by
  // id in text, so "42" becomes 42; findPort joins the two maps, and it does not matter which of
  // the pair is announced first.
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) {
      self->m_nodes[id] = name;
    }
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (node != nullptr && direction != nullptr) {
      self->m_ports[id] =
          Port{static_cast<uint32_t>(std::strtoul(node, nullptr, 10)), std::strcmp(direction, "out") == 0};
    }
  }
  pw_thread_loop_signal(self->m_loop.get(), false);
}

// Sends no signal: a removal cannot make a missing port appear, which is what a waiter would be
// hoping for.
void PipeWireLinker::onGlobalRemove(void* data, uint32_t id) {
  auto* self = static_cast<PipeWireLinker*>(data);
  self->m_nodes.erase(id);
  self->m_ports.erase(id);
}

void PipeWireLinker::onCoreDone(void* data, uint32_t id, int seq) {
  auto* self = static_cast<PipeWireLinker*>(data);
  if (id == PW_ID_CORE) {
    self->m_lastDone = seq;
    pw_thread_loop_signal(self->m_loop.get(), false);
  }
}

// Records an error on whichever object it concerns. The result is a negative errno, hence the sign
// change: -2 reads as ENOENT's text.
void PipeWireLinker::onCoreError(void* data, uint32_t /*id*/, int /*seq*/, int res, const char* message) {
  auto* self = static_cast<PipeWireLinker*>(data);
  self->m_lastError =
      std::string(message != nullptr ? message : "error") + " (" + std::generic_category().message(-res) + ")";
  pw_thread_loop_signal(self->m_loop.get(), false);
}

// The map is ordered by id, so the matching port with the lowest id wins, also when several nodes
// share the name. A port whose node is not known yet is passed over.
uint32_t PipeWireLinker::findPort(const std::string& node, bool output) const {
  for (const auto& [portId, port] : m_ports) {
    auto found = m_nodes.find(port.node);
    if (port.output == output && found != m_nodes.end() && found->second == node) {
      return portId;
    }
  }
  return SPA_ID_INVALID;
}

bool PipeWireLinker::link(const std::string& output, const std::string& input, std::chrono::milliseconds timeout,
                          std::string* error) {
  vcam::ThreadLoopLock lock(m_loop.get());
  timespec deadline{};
  // One deadline serves both waits: with 5 s in all, ports that take 3 s to appear leave 2 s for
  // the daemon's answer.
  pw_thread_loop_get_time(m_loop.get(), &deadline,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
  uint32_t outPort = SPA_ID_INVALID;
  uint32_t inPort = SPA_ID_INVALID;
  const bool found = waitUntil(m_loop.get(), deadline, [&] {
    outPort = findPort(output, true);
    inPort = findPort(input, false);
    return outPort != SPA_ID_INVALID && inPort != SPA_ID_INVALID;
  });
  if (!found) {
    if (error != nullptr) {
      *error = "no ports to link " + output + " to " + input;
    }
    return false;
  }
  // The lock has not been released since the search succeeded, so both ids are still in the map
  // and operator[] adds no empty entry.
  const std::string outNode = std::to_string(m_ports[outPort].node);
  const std::string inNode = std::to_string(m_ports[inPort].node);
  const std::string outText = std::to_string(outPort);
  const std::string inText = std::to_string(inPort);
  // Linger keeps the link alive in the daemon after this client's proxy is destroyed below.
  pw_properties* props = pw_properties_new(
      PW_KEY_LINK_OUTPUT_NODE, outNode.c_str(), PW_KEY_LINK_OUTPUT_PORT, outText.c_str(), PW_KEY_LINK_INPUT_NODE,
      inNode.c_str(), PW_KEY_LINK_INPUT_PORT, inText.c_str(), PW_KEY_OBJECT_LINGER, "true", nullptr);
  // An error left from earlier would otherwise end the wait below and fail this link.
  m_lastError.clear();
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(m_core.get(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  // Unlike a new stream, pw_core_create_object only borrows the dictionary, so the properties are
  // freed here.
  pw_properties_free(props);
  if (proxy == nullptr) {
    if (error != nullptr) {
      *error = "cannot create a link";
    }
    return false;
  }
  // A round trip: the daemon has made the link (or said why not) when it answers.
  const int seq = pw_core_sync(m_core.get(), PW_ID_CORE, 0);
  // A refusal arrives as a core error, so either event ends the wait, and the error text then
  // tells them apart.
  const bool synced = waitUntil(m_loop.get(), deadline, [&] { return m_lastDone == seq || !m_lastError.empty(); });
  pw_proxy_destroy(proxy);
  if (!synced || !m_lastError.empty()) {
    if (error != nullptr) {
      *error = m_lastError.empty() ? "no answer from the daemon" : m_lastError;
    }
    return false;
  }
  return true;
}
