#pragma once
#include <pipewire/pipewire.h>

#include <memory>

// Owning handles of the PipeWire objects the virtual camera uses, each freed by PipeWire's own call.
namespace vcam {

struct ThreadLoopDeleter {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
// Registries and bound objects are proxies of the daemon's objects: dropping the proxy leaves the object.
struct ProxyDeleter {
  template <typename Proxy>
  void operator()(Proxy* proxy) const {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
  }
};
struct PropertiesDeleter {
  void operator()(pw_properties* properties) const { pw_properties_free(properties); }
};

using ThreadLoopHandle = std::unique_ptr<pw_thread_loop, ThreadLoopDeleter>;
using ContextHandle = std::unique_ptr<pw_context, ContextDeleter>;
using CoreHandle = std::unique_ptr<pw_core, CoreDeleter>;
using StreamHandle = std::unique_ptr<pw_stream, StreamDeleter>;
using RegistryHandle = std::unique_ptr<pw_registry, ProxyDeleter>;
using NodeProxyHandle = std::unique_ptr<pw_node, ProxyDeleter>;
using PropertiesHandle = std::unique_ptr<pw_properties, PropertiesDeleter>;

// Holds a thread loop's lock for a scope (the lock is recursive: safe inside the loop's callbacks).
class ThreadLoopLock {
 public:
  explicit ThreadLoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
  ~ThreadLoopLock() { pw_thread_loop_unlock(m_loop); }
  ThreadLoopLock(const ThreadLoopLock&) = delete;
  ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

 private:
  pw_thread_loop* m_loop;
};

// pw_init once per process; never undone, since other users in the process may still need it.
void ensurePipeWireInitialised();

}  // namespace vcam
