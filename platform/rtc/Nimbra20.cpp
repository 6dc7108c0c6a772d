// The library's C entry points: handles in, objects of the library out; nothing thrown across.
#include "platform/rtc/Nimbra20.h"

#include <string>

#include "RtcConnection.h"
#include "RtcRegistry.h"
#include "RtcRenderer.h"
#include "RtcTrace.h"

namespace {

using platform::rtc::RtcConnection;
using platform::rtc::RtcRegistry;
using platform::rtc::RtcRenderer;
using platform::rtc::RtcTrace;

// Built on the first call, once even when threads race for it, and shared by the entry points
// below.
RtcRegistry<RtcConnection>& connections() {
  static RtcRegistry<RtcConnection> registry;
  return registry;
}

RtcRegistry<RtcRenderer>& renderers() {
  static RtcRegistry<RtcRenderer> registry;
  return registry;
}

// Looks the handle up and runs call on the connection, whose result is returned. The shared_ptr
// keeps the connection alive for the whole call, even if another thread closes the handle
// meanwhile. An unknown handle and an exception both give -1.
template <typename Call>
int32_t withConnection(int64_t peerId, const Call& call) {
  try {
    const std::shared_ptr<RtcConnection> connection = connections().find(peerId);
    if (!connection) {
      return -1;
    }
    return call(*connection);
  } catch (...) {
    return -1;
  }
}

}  // namespace

extern "C" {

int32_t checkMediaSupport(void) {
  try {
    // Worked out on the first call and kept, so plugins installed later go unnoticed. If the check
    // throws, the static stays unset and the next call tries again.
    static const bool supported = RtcConnection::mediaSupported();
    return supported ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t setDebugTraceConfig(const char* folder, const char* fileName, int32_t level, int32_t append) {
  try {
    const bool opened = RtcTrace::instance().configure(folder != nullptr ? folder : "",
                                                       fileName != nullptr ? fileName : "", level, append != 0);
    return opened ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int64_t createConnection(const NB_ConnectionConfig* config) {
  if (config == nullptr) {
    return 0;
  }
  try {
    RtcConnection::Options options;
    // The id comes before the connection is made because create() already writes traces under it.
    // The connection is put into the registry once it is complete, so a failed attempt does not
    // get there.
    options.id = connections().reserve();
    options.localUdpPort = config->localUdpPort > 0 ? config->localUdpPort : 0;
    std::string error;
    std::shared_ptr<RtcConnection> connection = RtcConnection::create(options, &error);
    if (!connection) {
      RtcTrace::instance().write(RtcTrace::kError, options.id, "no connection: %s", error.c_str());
      return 0;
    }
    connections().put(options.id, std::move(connection));
    return options.id;
  } catch (...) {
    return 0;
  }
}

int32_t registerIceCandidateCallback(int64_t peerId, NB_IceCandidateCallback callback) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    connection.setIceCandidateCallback(callback);
    return 0;
  });
}

int32_t registerIceStateCallback(int64_t peerId, NB_IceStateCallback callback) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    connection.setIceStateCallback(callback);
    return 0;
  });
}

int32_t registerErrorCallback(int64_t peerId, NB_ErrorCallback callback) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    connection.setErrorCallback(callback);
    return 0;
  });
}

int32_t setVideoMaxFpsAndBitrate(int64_t peerId, int32_t maxFps, int32_t bitrate) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    connection.setLimits(maxFps, bitrate);
    return 0;
  });
}

int32_t addVideoTrack(int64_t peerId, int32_t flag) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    // A flag other than 1 is refused and leaves the connection as it was.
    if (flag != 1) {
      return -1;
    }
    connection.addVideoTrack();
    return 0;
  });
}

int32_t registerVideoDataCallback(int64_t peerId, NB_VideoDataCallback callback) {
  return withConnection(peerId, [&](RtcConnection& connection) {
    connection.setVideoDataCallback(callback);
    return 0;
  });
}

int32_t processSdp(int64_t peerId, const char* offer, NB_AnswerCallback callback) {
  // Tested before the lookup because the text becomes a std::string, which cannot be built from
  // null.
  if (offer == nullptr) {
    return -1;
  }
  return withConnection(peerId, [&](RtcConnection& connection) { return connection.processSdp(offer, callback); });
}

int32_t addCandidate(int64_t peerId, const char* candidate) {
  if (candidate == nullptr) {
    return -1;
  }
  return withConnection(peerId, [&](RtcConnection& connection) { return connection.addCandidate(candidate); });
}

int32_t closeConnection(int64_t peerId) {
  try {
    const std::shared_ptr<RtcConnection> connection = connections().take(peerId);
    if (!connection) {
      return -1;
    }
    // Returns after the teardown, except when called from inside one of the connection's own
    // callbacks, where the teardown is left to the loop thread. If this was the last reference,
    // the destructor calls close() again, which then does nothing.
    connection->close();
    return 0;
  } catch (...) {
    return -1;
  }
}

int64_t createRender(const NB_RenderConfig* config) {
  if (config == nullptr || config->window == 0) {
    return 0;
  }
  try {
    const int64_t id = renderers().reserve();
    renderers().put(
        id, std::make_shared<RtcRenderer>(reinterpret_cast<platform::WindowHandle>(config->window), config->mode));
    return id;
  } catch (...) {
    return 0;
  }
}

int32_t renderFrame(int64_t renderId, NB_VideoFrame* frame) {
  try {
    const std::shared_ptr<RtcRenderer> renderer = renderers().find(renderId);
    return renderer ? renderer->render(frame) : -1;
  } catch (...) {
    return -1;
  }
}

int32_t closeRender(int64_t renderId) {
  try {
    // The reference taken out dies with this statement; a renderFrame still running on another
    // thread holds its own, so the renderer lasts until that one returns.
    return renderers().take(renderId) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
}
