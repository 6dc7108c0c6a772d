#pragma once
#include <pipewire/pipewire.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "PipeWireHandles.h"

// Links nodes of a PipeWire daemon as a session manager would, for tests that run without one: a
// client of its own (own thread loop) that follows the daemon's nodes and ports through registry events
// and creates links through the link factory. Connects to the daemon of this process's environment.
class PipeWireLinker {
 public:
  static std::unique_ptr<PipeWireLinker> connect(std::string* error = nullptr);
  ~PipeWireLinker();
  PipeWireLinker(const PipeWireLinker&) = delete;
  PipeWireLinker& operator=(const PipeWireLinker&) = delete;

  // Waits until node `output` has an output port and node `input` an input port, then links the first of
  // each. The link stays until one of its ports goes. False (and `error`) after the time-out or when the
  // daemon refuses the link.
  bool link(const std::string& output, const std::string& input, std::chrono::milliseconds timeout,
            std::string* error = nullptr);

 private:
  struct Port {
    uint32_t node;
    bool output;
  };
  PipeWireLinker() = default;
  static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
  static void onGlobalRemove(void* data, uint32_t id);
  static void onCoreDone(void* data, uint32_t id, int seq);
  static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  // Under the loop's lock.
  uint32_t findPort(const std::string& node, bool output) const;

  struct RegistryDeleter {
    void operator()(pw_registry* registry) const { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry)); }
  };
  vcam::ThreadLoopHandle m_loop;
  vcam::ContextHandle m_context;
  vcam::CoreHandle m_core;
  std::unique_ptr<pw_registry, RegistryDeleter> m_registry;
  spa_hook m_coreListener{};
  spa_hook m_registryListener{};
  std::map<uint32_t, std::string> m_nodes;
  std::map<uint32_t, Port> m_ports;
  int m_lastDone = -1;
  std::string m_lastError;
};
