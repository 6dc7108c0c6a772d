/*
 * Tests whether a PipeWire daemon answers a connection by taking a client's first steps: library,
 * loop, context, connect. Each step needs the one before, and the first to fail ends the probe
 * with its own message, which missingAdvice can wrap into a line for the user.
 */
#include "PipeWireSession.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace vcamhost {

namespace {

struct LoopDeleter {
  void operator()(pw_loop* loop) const { pw_loop_destroy(loop); }
};
struct ContextDeleter {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};

}  // namespace

bool PipeWireSession::reachable(std::string* error) {
  pw_init(nullptr, nullptr);
  const std::unique_ptr<pw_loop, LoopDeleter> loop(pw_loop_new(nullptr));
  if (!loop) {
    *error = "cannot make a PipeWire loop";
    return false;
  }
  // Declared after the loop, so that it is destroyed before it.
  const std::unique_ptr<pw_context, ContextDeleter> context(pw_context_new(loop.get(), nullptr, 0));
  if (!context) {
    *error = "cannot make a PipeWire context";
    return false;
  }
  pw_core* core = pw_context_connect(context.get(), nullptr, 0);
  if (core == nullptr) {
    *error = "cannot connect to the PipeWire daemon: " + std::generic_category().message(errno);
    return false;
  }
  // The core has no deleter here, so it is closed by hand while its context still lives; context
  // and loop follow on return.
  pw_core_disconnect(core);
  return true;
}

std::string PipeWireSession::missingAdvice(const std::string& error) {
  return "no PipeWire session (" + error +
         "), so no application can open the camera; run vcam-host in your desktop session, where PipeWire "
         "runs (XDG_RUNTIME_DIR pointing at it)";
}

}  // namespace vcamhost
