/*
 * Runs one WebRTC receive connection on webrtcbin, from a remote offer to decoded NV12 pictures
 * passed to a callback. build() makes the pipeline and a thread with its own GLib loop.
 * GStreamer's signal and promise handlers copy what they were given and post work to that loop, so
 * the session goes through setRemote(), createAnswer(), answerCreated() and the state changes on
 * one thread. Pads are linked, and pictures delivered, straight on GStreamer's threads. fail()
 * reports the first error, and close() stops it all before the object goes, since timers and
 * posted work hold plain pointers to it.
 */
#include "RtcConnection.h"

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "AnswerHints.h"
#include "GstPointers.h"
#include "OfferFilter.h"
#include "RtcTrace.h"

namespace platform::rtc {

namespace {

// The connection whose callback this thread is running, if any. callback() sets it and close()
// reads it, to tell a close from inside the connection's own callback, which must not wait for
// that callback.
thread_local const RtcConnection* t_inCallbackOf = nullptr;

platform::ThreadReaper g_reaper;

constexpr guint kGatherTimeoutMs = 3000;

// Destroying takes the source out of its context, the unref gives up our own reference, and the
// cleared pointer makes a second call do nothing.
void dropSource(GSource*& source) {
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
}

// Has to come before the factory lookups; once, because connections may be made on several
// threads.
void initGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

struct CodecElements {
  const char* depay;
  const char* parse;  // may be null
  const char* decoder;
};

// avdec_h264/avdec_h265 rather than openh264dec or libde265dec, which fail behind webrtcbin here.
std::optional<CodecElements> elementsOf(OfferFilter::Codec codec) {
  switch (codec) {
    case OfferFilter::Codec::H264:
      return CodecElements{"rtph264depay", "h264parse", "avdec_h264"};
    case OfferFilter::Codec::H265:
      return CodecElements{"rtph265depay", "h265parse", "avdec_h265"};
    case OfferFilter::Codec::VP8:
      return CodecElements{"rtpvp8depay", nullptr, "vp8dec"};
    case OfferFilter::Codec::VP9:
      return CodecElements{"rtpvp9depay", nullptr, "vp9dec"};
  }
  return std::nullopt;
}

bool factoryExists(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) {
    return false;
  }
  gst_object_unref(factory);
  return true;
}

// A codec counts when its whole chain can be built, so padAdded() can make these elements by name
// later. A codec without a parser needs two factories, not three.
bool decodable(OfferFilter::Codec codec) {
  const std::optional<CodecElements> elements = elementsOf(codec);
  return elements && factoryExists(elements->depay) && factoryExists(elements->decoder) &&
         (elements->parse == nullptr || factoryExists(elements->parse));
}

const char* codecName(OfferFilter::Codec codec) {
  switch (codec) {
    case OfferFilter::Codec::H264:
      return "h264";
    case OfferFilter::Codec::H265:
      return "h265";
    case OfferFilter::Codec::VP8:
      return "vp8";
    case OfferFilter::Codec::VP9:
      return "vp9";
  }
  return "";
}

std::vector<std::string> splitList(const char* text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) {
      items.push_back(item);
    }
  }
  return items;
}

// Collects the IPv4 addresses of interfaces that are up, loopback included. If the list cannot be
// read, loopback alone is returned.
std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return {"127.0.0.1"};
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

// Whether every candidate of the offer is on 127.0.0.0/8 (and it has some): a peer on this machine is
// reached on loopback, and our other addresses would only be tried in vain (or leave the machine).
bool peerOnLoopback(const std::string& offer) {
  std::istringstream lines(offer);
  std::string line;
  int loopback = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("a=candidate:", 0) != 0) {
      continue;
    }
    // a=candidate:<foundation> <component> <transport> <priority> <address> <port> typ ...
    std::istringstream fields(line);
    std::string field;
    std::string address;
    for (int i = 0; i < 5 && fields >> field; ++i) {
      address = field;
    }
    if (address.rfind("127.", 0) != 0) {
      return false;
    }
    ++loopback;
  }
  // An offer without candidates, as when they follow one by one, does not count as loopback.
  return loopback > 0;
}

// Whether a UDP socket can be bound to address:port now. libnice gathers nothing on a taken port and
// says nothing about it, so the port is tried first.
bool portUsable(const std::string& address, int32_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    return true;  // not ours to judge (IPv6): gathering tells
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return true;
  }
  // The socket was made for this test alone and is closed at once, so that libnice can bind the
  // port itself. The answer holds for this moment.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  ::close(fd);
  return bound;
}

// "a=candidate:..." and "candidate:..." are one candidate; webrtcbin takes the attribute's value.
std::string candidateValue(const std::string& text) {
  // Turns "a=candidate:1 ..." with its line end into "candidate:1 ...". Text of line ends and
  // spaces alone becomes empty, which addCandidate() takes as the end of candidates.
  std::string value = text;
  if (value.rfind("a=", 0) == 0) {
    value.erase(0, 2);
  }
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.pop_back();
  }
  return value;
}

}  // namespace

// What GStreamer's threads reach the connection through. Their signal handlers and promise callbacks
// may still be running, or start, while the connection tears down: the teardown closes the gate first,
// and a handler holds it open for its whole run.
struct RtcConnection::Gate {
  // Held by a handler for its whole run, and by teardown() while it clears connection; so once
  // teardown() has had it, a handler finds null.
  std::mutex mutex;
  RtcConnection* connection = nullptr;
};

namespace {

using GatePtr = std::shared_ptr<RtcConnection::Gate>;

// The handler's data: one reference to the gate, dropped when GStreamer drops the handler or promise.
// GStreamer hands the data to its own threads with synchronisation the thread checkers cannot see; the
// atomic publishes the reference to them in a way they can.
struct GateReference {
  // Shared, because GStreamer may drop a handler or promise after the connection has gone.
  GatePtr keep;
  std::atomic<RtcConnection::Gate*> gate{nullptr};
};

gpointer gateReference(const GatePtr& gate) {
  auto* reference = new GateReference{gate};  // NOLINT(cppcoreguidelines-owning-memory): owned by the closure
  reference->gate.store(gate.get(), std::memory_order_release);
  return reference;
}
void dropGateReference(gpointer data) {
  auto* reference = static_cast<GateReference*>(data);
  // The value is not needed: the acquire pairs with the release in gateReference(), which orders
  // the delete after the creation on another thread.
  reference->gate.load(std::memory_order_acquire);
  delete reference;  // NOLINT(cppcoreguidelines-owning-memory)
}
void dropGateClosure(gpointer data, GClosure*) { dropGateReference(data); }

// The connection while its gate is open, held so for the life of this object.
class GateLock {
 public:
  explicit GateLock(void* data)
      : m_gate(static_cast<GateReference*>(data)->gate.load(std::memory_order_acquire)), m_lock(m_gate->mutex) {}
  RtcConnection* connection() const { return m_gate->connection; }

 private:
  RtcConnection::Gate* m_gate;
  std::lock_guard<std::mutex> m_lock;
};

}  // namespace

RtcConnection::RtcConnection(Tag, const Options& options) : m_options(options) {}

// The first source that says something wins: the configured list, then the comma-separated
// environment text, then the offer itself, which chooses between loopback and the addresses of
// this machine.
std::vector<std::string> RtcConnection::gatherAddresses(const std::string& offer,
                                                        const std::vector<std::string>& configured,
                                                        const char* environment) {
  if (!configured.empty()) {
    return configured;
  }
  if (environment != nullptr && *environment != '\0') {
    return splitList(environment);
  }
  return peerOnLoopback(offer) ? std::vector<std::string>{"127.0.0.1"} : interfaceAddresses();
}

bool RtcConnection::mediaSupported() {
  initGstreamer();
  for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlsdec", "srtpdec", "rtpbin", "videoconvert",
                           "capsfilter", "appsink", "fakesink"}) {
    if (!factoryExists(name)) {
      return false;
    }
  }
  return decodable(OfferFilter::Codec::H264);
}

std::shared_ptr<RtcConnection> RtcConnection::create(const Options& options, std::string* error) {
  initGstreamer();
  auto connection = std::make_shared<RtcConnection>(Tag{}, options);
  if (!connection->build(error)) {
    // build() may have started the thread or made the pipeline before it failed; close() undoes
    // whichever parts exist.
    connection->close();
    return nullptr;
  }
  return connection;
}

bool RtcConnection::build(std::string* error) {
  if (!mediaSupported()) {
    *error = "the WebRTC elements of GStreamer are missing (webrtcbin, nice, dtls)";
    return false;
  }
  // A context of its own keeps the connection's timers, bus messages and posted work independent
  // of a main loop the program may or may not run.
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  m_pipeline = gst_pipeline_new(nullptr);
  m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (m_pipeline == nullptr || m_webrtc == nullptr) {
    *error = "webrtcbin could not be made";
    // The pipeline does not own the element yet, so teardown() would not release it with the
    // pipeline.
    if (m_webrtc != nullptr) {
      gst_object_unref(m_webrtc);
      m_webrtc = nullptr;
    }
    return false;
  }
  // No jitter-buffer delay: the picture is for a live camera, and late packets are better lost than
  // waited for.
  g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);
  // The pipeline owns webrtcbin from here; m_webrtc is a borrowed pointer that teardown() clears
  // together with m_pipeline.
  gst_bin_add(GST_BIN(m_pipeline), m_webrtc);

  GObject* ice = nullptr;
  g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    if (m_options.localUdpPort > 0 && m_options.localUdpPort < 65536) {
      // Bundled with rtcp-mux there is one component: the one port carries everything.
      g_object_set(ice, "min-rtp-port", static_cast<guint>(m_options.localUdpPort), "max-rtp-port",
                   static_cast<guint>(m_options.localUdpPort), nullptr);
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      // UPnP is on by default and starts a discovery on the network for port mappings we never use.
      if (agent != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr) {
        g_object_set(agent, "upnp", FALSE, nullptr);
      }
      if (agent != nullptr) {
        g_object_unref(agent);
      }
    }
    g_object_unref(ice);
  }

  m_gate = std::make_shared<Gate>();
  // Filled before the signals are connected, since a handler that finds null here takes the
  // connection for closed.
  m_gate->connection = this;
  const auto connect = [this](const char* signal, GCallback handler) {
    // Each handler gets a reference of its own, which dropGateClosure deletes when GStreamer lets
    // the handler go.
    g_signal_connect_data(m_webrtc, signal, handler, gateReference(m_gate), dropGateClosure, GConnectFlags{});
  };
  connect("on-ice-candidate", G_CALLBACK(onIceCandidate));
  connect("notify::ice-gathering-state", G_CALLBACK(onNotify));
  connect("notify::ice-connection-state", G_CALLBACK(onNotify));
  connect("pad-added", G_CALLBACK(onPadAdded));

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
  m_busWatch = gst_bus_create_watch(bus);
  // GLib's own cast for a watch callback of another signature; GCC refuses the direct one.
  g_source_set_callback(m_busWatch, G_SOURCE_FUNC(onBus), this, nullptr);
  g_source_attach(m_busWatch, m_context);
  gst_object_unref(bus);

  m_thread = std::thread([this] {
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
  if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the WebRTC pipeline does not start";
    return false;
  }
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "connection made, local UDP port %d", m_options.localUdpPort);
  return true;
}

void RtcConnection::gatherOn(const std::vector<std::string>& addresses) {
  GObject* ice = nullptr;
  g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) {
    return;
  }
  for (const std::string& address : addresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    if (!added) {
      RtcTrace::instance().write(RtcTrace::kWarning, id(), "local address %s not taken", address.c_str());
    }
  }
  g_object_unref(ice);
}

RtcConnection::~RtcConnection() {
  // Does nothing after an earlier close(). The loop and context are released only now because
  // teardown() runs inside that loop, and both are needed until the thread has left it.
  close();
  if (m_loop != nullptr) {
    g_main_loop_unref(m_loop);
  }
  if (m_context != nullptr) {
    g_main_context_unref(m_context);
  }
}

// Hands work to the loop thread, in the order given. Work posted before the loop runs waits for
// it; without a context, when build() stopped early, it is discarded.
void RtcConnection::post(std::function<void()> work) {
  if (m_context == nullptr) {
    return;
  }
  {
    // Our own queue rather than data carried by the GLib source: its lock is one the thread checkers see.
    std::lock_guard<std::mutex> guard(m_workMutex);
    m_work.push_back(std::move(work));
  }
  GSource* source = g_idle_source_new();
  // Idle sources rank below timers and bus messages by default; this puts posted work on a level
  // with them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        static_cast<RtcConnection*>(self)->runWork();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, m_context);
  g_source_unref(source);
}

// Empties the queue, so a source whose work was taken by an earlier run finds nothing and returns.
// Each item runs without the lock, which lets it post more work. Items queued behind teardown()
// still run here, which is why the steps that use webrtcbin test m_webrtc for null.
void RtcConnection::runWork() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> guard(m_workMutex);
      if (m_work.empty()) {
        return;
      }
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    work();
  }
}

// Runs a user callback under the shared lock, so the loop and streaming threads can be in
// callbacks at the same time while close() and replace() wait for both. m_closed is tested under
// that lock: once close() has set it, a later call returns here. The marker's old value is put
// back, which keeps nested calls for two connections apart.
template <typename Call>
void RtcConnection::callback(const Call& call) {
  std::shared_lock<std::shared_mutex> lock(m_callbackLock);
  if (m_closed) {
    return;
  }
  const RtcConnection* outer = t_inCallbackOf;
  t_inCallbackOf = this;
  call();
  t_inCallbackOf = outer;
}

template <typename Callback>
void RtcConnection::replace(Callback& slot, Callback callback) {
  // Exclusive: a callback running now finishes with the old function first.
  std::unique_lock<std::shared_mutex> lock(m_callbackLock);
  slot = callback;
}

void RtcConnection::setIceCandidateCallback(NB_IceCandidateCallback callback) { replace(m_onCandidate, callback); }
void RtcConnection::setIceStateCallback(NB_IceStateCallback callback) { replace(m_onIceState, callback); }
void RtcConnection::setErrorCallback(NB_ErrorCallback callback) { replace(m_onError, callback); }
void RtcConnection::setVideoDataCallback(NB_VideoDataCallback callback) { replace(m_onVideo, callback); }

// The bitrate is read when answerCreated() writes the answer, so it has to be set before then to
// count.
void RtcConnection::setLimits(int32_t maxFps, int32_t bitrate) {
  std::lock_guard<std::mutex> guard(m_stateMutex);
  m_maxBitrate = bitrate;
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "limits: %d fps, %d bit/s", maxFps, bitrate);
}

// Read by padAdded() when the stream's pad appears; without it received video goes to a fakesink.
void RtcConnection::addVideoTrack() {
  std::lock_guard<std::mutex> guard(m_stateMutex);
  m_videoTrack = true;
}

std::string RtcConnection::codec() const {
  std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(m_stateMutex));
  return m_codec;
}

int32_t RtcConnection::processSdp(const std::string& offer, NB_AnswerCallback callback) {
  if (offer.empty() || m_closed) {
    return -1;
  }
  {
    // One offer per connection: the flag is tested and set under one lock, so of two calls at once
    // one is refused. A bad offer uses up the chance as well.
    std::lock_guard<std::mutex> guard(m_stateMutex);
    if (m_offerGiven) {
      return -1;
    }
    m_offerGiven = true;
  }
  // Set before any work is posted, so the answer cannot come ahead of its callback.
  replace(m_onAnswer, callback);
  OfferFilter::Result filtered = OfferFilter::filter(offer, decodable);
  if (filtered.error != NB_ERROR_NONE) {
    // A bad offer still returns 0: the error reaches the caller through the error callback, on the
    // loop thread.
    post([this, filtered] { fail(filtered.error, filtered.reason); });
    return 0;
  }
  post([this, text = std::move(filtered.text)] { setRemote(text); });
  return 0;
}

int32_t RtcConnection::addCandidate(const std::string& candidate) {
  if (m_closed) {
    return -1;
  }
  const std::string value = candidateValue(candidate);
  if (value.empty()) {
    return 0;  // end of candidates
  }
  if (value.rfind("candidate:", 0) != 0) {
    return -1;
  }
  // The lock covers the test together with the queueing. setRemote() sets m_remoteSet and takes
  // the pending list under the same lock, so a candidate goes either with that list or into the
  // loop's queue, and is neither lost nor added twice. post() takes m_workMutex inside
  // m_stateMutex; runWork() lets go of m_workMutex before it runs anything, so the two are not
  // taken in the opposite order.
  std::lock_guard<std::mutex> guard(m_stateMutex);
  if (!m_remoteSet) {
    m_pendingCandidates.push_back(value);
    return 0;
  }
  post([this, value] {
    if (m_webrtc != nullptr) {
      g_signal_emit_by_name(m_webrtc, "add-ice-candidate", 0u, value.c_str());
    }
  });
  return 0;
}

void RtcConnection::setRemote(const std::string& offer) {
  if (m_webrtc == nullptr) {
    return;
  }
  // Gathering starts with the answer, so the addresses can still be chosen knowing the offer.
  m_addresses = gatherAddresses(offer, m_options.localAddresses, std::getenv("NIMBRA_ICE_ADDRESSES"));
  gatherOn(m_addresses);
  if (m_options.localUdpPort > 0) {
    // One address where the port can be bound is enough: with two addresses and the port taken on
    // one, the session goes on with the other.
    bool usable = false;
    for (const std::string& address : m_addresses) {
      usable = usable || portUsable(address, m_options.localUdpPort);
    }
    if (!usable) {
      fail(NB_ERROR_NO_LOCAL_CANDIDATE,
           "local UDP port " + std::to_string(m_options.localUdpPort) + " is taken or unusable on every address");
      return;
    }
  }
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(offer.c_str(), &message);
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* promise = gst_promise_new_with_change_func(reinterpret_cast<GstPromiseChangeFunc>(onRemoteSet),
                                                         gateReference(m_gate), dropGateReference);
  g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
  gst_webrtc_session_description_free(description);
  // webrtcbin runs its operations in order: candidates given before the offer follow it.
  std::vector<std::string> pending;
  {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    // From here addCandidate() posts to the loop instead. That work runs after this method has
    // returned, so the early candidates go first.
    m_remoteSet = true;
    pending.swap(m_pendingCandidates);
  }
  for (const std::string& candidate : pending) {
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", 0u, candidate.c_str());
  }
  const auto timeout = static_cast<guint>(m_options.iceTimeout.count());
  // The reference is kept in m_iceTimer so that iceState() can stop the timer once ICE connects,
  // and fail() or teardown() before that.
  m_iceTimer = g_timeout_source_new(timeout);
  g_source_set_callback(m_iceTimer, reinterpret_cast<GSourceFunc>(onIceTimeout), this, nullptr);
  g_source_attach(m_iceTimer, m_context);
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "remote offer set, %zu early candidates", pending.size());
}

// webrtcbin replies without a structure, or without an "error" field, when the offer was taken;
// then the answer is asked for. The reply belongs to the promise, so the problem text is copied
// out before the promise is released.
void RtcConnection::onRemoteSet(GstPromise* promise, void* self) {
  const GateLock gate(self);
  RtcConnection* connection = gate.connection();
  if (connection == nullptr) {
    gst_promise_unref(promise);
    return;
  }
  const GstStructure* reply =
      gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  std::string problem;
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    problem = error != nullptr && error->message != nullptr ? error->message : "refused";
    g_clear_error(&error);
  }
  gst_promise_unref(promise);
  if (!problem.empty()) {
    // A plain pointer is enough: the connection is destroyed after its loop has finished.
    connection->post([connection, problem] {
      connection->fail(NB_ERROR_BAD_OFFER, "the offer was refused as remote description: " + problem);
    });
    return;
  }
  connection->post([connection] { connection->createAnswer(); });
}

void RtcConnection::createAnswer() {
  if (m_webrtc == nullptr || m_failed) {
    return;
  }
  GstPromise* promise = gst_promise_new_with_change_func(reinterpret_cast<GstPromiseChangeFunc>(onAnswerCreated),
                                                         gateReference(m_gate), dropGateReference);
  g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
}

void RtcConnection::onAnswerCreated(GstPromise* promise, void* self) {
  const GateLock gate(self);
  RtcConnection* connection = gate.connection();
  if (connection == nullptr) {
    gst_promise_unref(promise);
    return;
  }
  // No reply, a reply without an answer and an answer without text all leave text empty, which the
  // posted work reports as one failure.
  std::string text;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, "answer")) {
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    if (answer != nullptr) {
      GText sdp(gst_sdp_message_as_text(answer->sdp));
      text = sdp.get();
      gst_webrtc_session_description_free(answer);
    }
  }
  gst_promise_unref(promise);
  connection->post([connection, text] {
    if (text.empty()) {
      connection->fail(NB_ERROR_BAD_OFFER, "no answer could be made to the offer");
    } else {
      connection->answerCreated(text);
    }
  });
}

void RtcConnection::answerCreated(const std::string& created) {
  if (m_webrtc == nullptr || m_failed) {
    return;
  }
  int32_t bitrate = 0;
  {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    bitrate = m_maxBitrate;
  }
  // The peer and webrtcbin get this same text, so the two sides hold one description.
  const std::string answer = AnswerHints::apply(created, bitrate);
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(answer.c_str(), &message);
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  // The answer leaves before gathering starts (set-local-description), so the phone has it before the
  // first candidate; candidates come through this loop too, after this call.
  callback([&] {
    if (m_onAnswer != nullptr) {
      m_onAnswer(id(), answer.c_str());
    }
  });
  g_signal_emit_by_name(m_webrtc, "set-local-description", description, nullptr);
  gst_webrtc_session_description_free(description);
  // Gathering on host addresses takes milliseconds; when it yields nothing webrtcbin may never say that
  // gathering is complete.
  m_gatherTimer = g_timeout_source_new(kGatherTimeoutMs);
  g_source_set_callback(m_gatherTimer, reinterpret_cast<GSourceFunc>(onGatherTimeout), this, nullptr);
  g_source_attach(m_gatherTimer, m_context);
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "answer given and set");
}

void RtcConnection::onIceCandidate(GstElement*, unsigned, char* candidate, void* self) {
  const GateLock gate(self);
  RtcConnection* connection = gate.connection();
  if (connection == nullptr) {
    return;
  }
  // Copied, because the signal's string is lent for the handler's run. The media line index is
  // dropped: with everything bundled there is one transport.
  connection->post(
      [connection, text = std::string(candidate != nullptr ? candidate : "")] { connection->localCandidate(text); });
}

void RtcConnection::localCandidate(const std::string& candidate) {
  if (candidate.empty() || m_failed) {
    return;
  }
  // Counted on the loop thread, where gatheringState() and onGatherTimeout() read it, so it needs
  // no lock.
  ++m_localCandidates;
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "local %s", candidate.c_str());
  callback([&] {
    if (m_onCandidate != nullptr) {
      m_onCandidate(id(), candidate.c_str());
    }
  });
}

void RtcConnection::onNotify(GstElement* element, void* spec, void* self) {
  const GateLock gate(self);
  RtcConnection* connection = gate.connection();
  if (connection == nullptr) {
    return;
  }
  // The notification carries the property's name but not its value, so the value is read here.
  // build() connects this handler to two properties, hence the plain else.
  const char* name = g_param_spec_get_name(static_cast<GParamSpec*>(spec));
  int state = 0;
  if (std::strcmp(name, "ice-gathering-state") == 0) {
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(element, "ice-gathering-state", &gathering, nullptr);
    state = static_cast<int>(gathering);
    connection->post([connection, state] { connection->gatheringState(state); });
  } else {
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(element, "ice-connection-state", &ice, nullptr);
    state = static_cast<int>(ice);
    connection->post([connection, state] { connection->iceState(state); });
  }
}

void RtcConnection::gatheringState(int state) {
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE || m_failed || m_webrtc == nullptr) {
    return;
  }
  // Candidates and the gathering state may be signalled from different threads: the local description
  // holds every candidate gathered, whatever arrived here first.
  int described = 0;
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(m_webrtc, "local-description", &local, nullptr);
  if (local != nullptr) {
    GText text(gst_sdp_message_as_text(local->sdp));
    for (const char* at = text.get(); (at = std::strstr(at, "a=candidate:")) != nullptr; at += 12) {
      ++described;
    }
    gst_webrtc_session_description_free(local);
  }
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "gathering complete: %d candidates (%d described)",
                             m_localCandidates, described);
  // Both counts have to be zero, because the state may have arrived ahead of the candidate
  // signals.
  if (m_localCandidates == 0 && described == 0) {
    fail(NB_ERROR_NO_LOCAL_CANDIDATE, "no local candidate could be gathered (local UDP port " +
                                          std::to_string(m_options.localUdpPort) + " taken or unusable)");
  }
}

void RtcConnection::iceState(int state) {
  if (m_failed) {
    return;
  }
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "ICE connection state %d", state);
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
    m_connected = true;
    dropSource(m_iceTimer);
  }
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
    // Once the connection has been up, a failure counts as a broken stream, before that as ICE not
    // getting through. fail() reports the failed state itself, so the return keeps it from being
    // reported twice.
    fail(m_connected ? NB_ERROR_STREAM : NB_ERROR_ICE_TIMEOUT, "ICE failed");
    return;
  }
  // The wrapper starts its stream at "connected": a change reported straight as "completed" (states
  // are read when the notification runs, not when it was raised) still passes through it.
  const bool connectedFirst = state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED && !m_connectedReported;
  // With checking followed by completed the callback gets 1, 2, 3; a completed that follows a
  // reported connected gives 3 alone.
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || connectedFirst) {
    m_connectedReported = true;
  }
  callback([&] {
    if (m_onIceState != nullptr) {
      if (connectedFirst) {
        m_onIceState(id(), NB_ICE_CONNECTED);
      }
      // GStreamer numbers these states as NB_IceConnectionState does, so the value passes through
      // as it is.
      m_onIceState(id(), state);
    }
  });
}

int RtcConnection::onGatherTimeout(void* self) {
  auto* connection = static_cast<RtcConnection*>(self);
  // Returning G_SOURCE_REMOVE lets GLib destroy the source, so just our reference is dropped. The
  // pointer is cleared first because fail() would otherwise drop it again.
  g_source_unref(connection->m_gatherTimer);
  connection->m_gatherTimer = nullptr;
  if (connection->m_localCandidates == 0) {
    connection->fail(NB_ERROR_NO_LOCAL_CANDIDATE,
                     "no local candidate was gathered within " + std::to_string(kGatherTimeoutMs) + " ms");
  }
  return G_SOURCE_REMOVE;
}

int RtcConnection::onIceTimeout(void* self) {
  auto* connection = static_cast<RtcConnection*>(self);
  g_source_unref(connection->m_iceTimer);
  connection->m_iceTimer = nullptr;
  if (!connection->m_connected) {
    connection->fail(NB_ERROR_ICE_TIMEOUT,
                     "ICE did not connect within " + std::to_string(connection->m_options.iceTimeout.count()) + " ms");
  }
  return G_SOURCE_REMOVE;
}

// The first error wins and later ones return at once; createAnswer(), answerCreated() and the
// state handlers test m_failed and stop. Runs on the loop thread, as m_failed and the timers have
// no lock, so other threads post it. The pipeline is left running for close() to stop.
void RtcConnection::fail(int32_t error, const std::string& reason) {
  if (m_failed) {
    return;
  }
  m_failed = true;
  dropSource(m_iceTimer);
  dropSource(m_gatherTimer);
  RtcTrace::instance().write(RtcTrace::kError, id(), "error %d: %s", error, reason.c_str());
  callback([&] {
    if (m_onError != nullptr) {
      m_onError(id(), error, reason.c_str());
    }
    if (m_onIceState != nullptr) {
      m_onIceState(id(), NB_ICE_FAILED);
    }
  });
}

int RtcConnection::onBus(GstBus*, GstMessage* message, void* self) {
  static_cast<RtcConnection*>(self)->busMessage(message);
  return G_SOURCE_CONTINUE;
}

void RtcConnection::busMessage(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) {
    return;
  }
  GError* error = nullptr;
  gchar* debug = nullptr;
  const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
  if (isError) {
    gst_message_parse_error(message, &error, &debug);
  } else {
    gst_message_parse_warning(message, &error, &debug);
  }
  const std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                           (error != nullptr && error->message != nullptr ? error->message : "?");
  g_clear_error(&error);
  g_free(debug);
  if (isError) {
    fail(NB_ERROR_STREAM, text);
  } else {
    RtcTrace::instance().write(RtcTrace::kWarning, id(), "%s", text.c_str());
  }
}

void RtcConnection::onPadAdded(GstElement*, GstPad* pad, void* self) {
  const GateLock gate(self);
  if (RtcConnection* connection = gate.connection()) {
    // Called here rather than posted, so that the pad is linked before the signal returns and data
    // flows. The gate stays held meanwhile, so teardown() waits for the linking.
    connection->padAdded(pad);
  }
}

void RtcConnection::padAdded(GstPad* pad) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // The pad may have no fixed caps yet; the query then gives what it can carry.
  if (caps == nullptr) {
    caps = gst_pad_query_caps(pad, nullptr);
  }
  std::string media;
  std::string encoding;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const char* value = gst_structure_get_string(structure, "media");
    media = value != nullptr ? value : "";
    value = gst_structure_get_string(structure, "encoding-name");
    encoding = value != nullptr ? value : "";
  }
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  const std::optional<OfferFilter::Codec> codec = OfferFilter::codecOf(encoding);
  bool videoTrack = false;
  {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    videoTrack = m_videoTrack;
  }
  std::vector<GstElement*> chain;
  // The offer was narrowed already, but a video line without a decodable format may have been left
  // in it, and the caller may not have asked for video.
  if (media == "video" && codec && decodable(*codec) && videoTrack) {
    const CodecElements names = *elementsOf(*codec);
    chain.push_back(gst_element_factory_make(names.depay, nullptr));
    if (names.parse != nullptr) {
      chain.push_back(gst_element_factory_make(names.parse, nullptr));
    }
    GstElement* decoder = gst_element_factory_make(names.decoder, nullptr);
    // Frame threads hold pictures back by one frame each: slices only, for latency.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "thread-type") != nullptr) {
      gst_util_set_object_arg(G_OBJECT(decoder), "thread-type", "slice");
    }
    chain.push_back(decoder);
    chain.push_back(gst_element_factory_make("videoconvert", nullptr));
    // newSample() reads two planes, luma and interleaved chroma, so the decoder's own format is
    // converted to NV12.
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* nv12 = gst_caps_from_string("video/x-raw,format=NV12");
    g_object_set(filter, "caps", nv12, nullptr);
    gst_caps_unref(nv12);
    chain.push_back(filter);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // Pictures are passed on when decoded, not held for their display time. At most two wait, and
    // the oldest gives way to a new one.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
      return static_cast<GstFlowReturn>(static_cast<RtcConnection*>(self)->newSample(appsink));
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    chain.push_back(sink);
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_codec = codecName(*codec);
  } else {
    // An unlinked pad would stop the whole receive path: what we cannot show is dropped.
    chain.push_back(gst_element_factory_make("fakesink", nullptr));
    g_object_set(chain.back(), "sync", FALSE, nullptr);
  }
  // Elements have to share a bin before they are linked, and have to be running before the pad is
  // linked, or the first data would meet a stopped element.
  for (GstElement* element : chain) {
    gst_bin_add(GST_BIN(m_pipeline), element);
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    gst_element_link(chain[i - 1], chain[i]);
  }
  for (GstElement* element : chain) {
    gst_element_sync_state_with_parent(element);
  }
  GstPad* sinkPad = gst_element_get_static_pad(chain.front(), "sink");
  const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  RtcTrace::instance().write(linked == GST_PAD_LINK_OK ? RtcTrace::kInfo : RtcTrace::kError, id(), "%s pad (%s) to %s",
                             media.c_str(), encoding.c_str(), chain.size() > 1 ? "the decoder" : "nowhere");
  // A chain of one is the fakesink. Audio may end there without harm; for video it ends the
  // session, posted because fail() belongs to the loop thread.
  if (media == "video" && chain.size() == 1) {
    post([this, encoding] {
      fail(NB_ERROR_NO_DECODABLE_VIDEO, "the video came as " + encoding + ", not decodable here");
    });
  }
}

int RtcConnection::newSample(GstAppSink* sink) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_EOS;
  }
  GstVideoInfo info;
  GstVideoFrame frame;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    // These records live on the stack and point into the mapped buffer, so they hold until the
    // callback returns.
    NB_Texture2D texture{};
    texture.desc.width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame));
    texture.desc.height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
    texture.desc.format = NB_TEXTURE_FORMAT_NV12;
    for (int plane = 0; plane < 2; ++plane) {
      texture.planes[plane] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
      texture.pitches[plane] = static_cast<uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
    }
    // The address alone matters: it makes immediateContext non-null, the sign that the device can
    // be read.
    static constexpr int kContext = 1;
    NB_Device device{&kContext};
    NB_TextureRecord record{&device, &texture};
    NB_VideoBuffer videoBuffer{texture.desc.width, texture.desc.height, 0, &record};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    NB_VideoFrame videoFrame{};
    // 12 s and 345678900 ns give 12345678 us.
    videoFrame.timestampUs = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    videoFrame.frameNumber = ++m_frameNumber;
    videoFrame.buffer = &videoBuffer;
    if (m_frameNumber == 1) {
      RtcTrace::instance().write(RtcTrace::kInfo, id(), "first picture %ux%u", texture.desc.width, texture.desc.height);
    }
    callback([&] {
      if (m_onVideo != nullptr) {
        m_onVideo(id(), &videoFrame);
      }
    });
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Takes one of three ways. Without a loop thread the teardown runs here. From a callback of this
// connection, or on its loop thread, it is posted and close() returns before it has run. From
// another thread it is posted and waited for. A second caller waits in call_once until the first
// is through.
void RtcConnection::close() {
  std::call_once(m_closeOnce, [this] {
    const bool fromCallback = t_inCallbackOf == this;
    if (fromCallback) {
      m_closed = true;  // this thread holds the callback lock: waiting for it would never end
    } else {
      // Waits for callbacks that are running; those that come later see m_closed.
      std::unique_lock<std::shared_mutex> lock(m_callbackLock);
      m_closed = true;
    }
    if (!m_thread.joinable()) {
      teardown();
      return;
    }
    const bool onOwnThread = std::this_thread::get_id() == m_thread.get_id();
    if (fromCallback || onOwnThread) {
      // The teardown stops the streaming threads and this loop; neither can wait for itself. The loop
      // thread hands itself over after the teardown, keeping the connection alive until it is joined.
      if (std::shared_ptr<RtcConnection> self = weak_from_this().lock()) {
        post([this, self]() mutable {
          teardown();
          reaper().adoptCurrent(std::move(m_thread), std::move(self));
        });
        return;
      }
    }
    // Queued behind work already posted, which still runs first; the join ends when teardown() has
    // quit the loop.
    post([this] { teardown(); });
    m_thread.join();
    reaper().reap();
  });
}

platform::ThreadReaper& RtcConnection::reaper() {
  // Made at the library's load, so it goes after every connection a registry still holds at its unload.
  return g_reaper;
}

// Undoes build() on the loop thread, or in place when there is none. The gate is closed first,
// which waits for a handler in progress and turns later ones away; then the timers go, the
// pipeline and last the loop.
void RtcConnection::teardown() {
  if (m_gate) {
    std::lock_guard<std::mutex> guard(m_gate->mutex);
    m_gate->connection = nullptr;
  }
  dropSource(m_iceTimer);
  dropSource(m_gatherTimer);
  if (m_webrtc != nullptr) {
    g_signal_handlers_disconnect_by_data(m_webrtc, this);
  }
  if (m_pipeline != nullptr) {
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // The streaming threads have stopped; a callback that closed its own connection may still be
    // returning. Taking the lock waits for it, so the connection outlives it (and the thread checkers
    // see that order, which GStreamer's own join does not show them).
    { const std::unique_lock<std::shared_mutex> settled(m_callbackLock); }
    // webrtcbin goes with the pipeline, so both pointers are cleared, and work still queued sees
    // that.
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_webrtc = nullptr;
  }
  dropSource(m_busWatch);
  if (m_loop != nullptr) {
    g_main_loop_quit(m_loop);
  }
  RtcTrace::instance().write(RtcTrace::kInfo, id(), "connection closed");
}

}  // namespace platform::rtc
