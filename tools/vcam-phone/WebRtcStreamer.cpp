/*
 * Sends painted or captured video frames to a WebRTC peer through a GStreamer pipeline built
 * around webrtcbin. Making an offer builds the pipeline and waits until the local ICE candidates
 * are in the offer text; the peer's answer then selects the codec, and only then is an encoder
 * branch added and a paint thread started to feed it. Remote candidates can be added once the
 * offer exists. The mutex covers the stop flag, the quiet spell, the camera look and the codec
 * name, which the paint thread and callers share. Stopping joins the paint thread before it
 * dismantles the pipeline, and a new offer begins with a stop.
 */
#include "WebRtcStreamer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FrameStamp.h"
#include "PatternPainter.h"

// Has to stand before the webrtc.h include, which otherwise warns that its API is unstable.
#define GST_USE_UNSTABLE_API 1
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace vcamphone {

// The codecs this phone can send: the name the answer gives, the RTP caps it offers, and the encoder and
// payloader that send it. A phone's hardware encoder hands a frame on within a few milliseconds; the
// fastest settings with zero-latency tuning come closest.
struct SendCodec {
  const char* name;
  const char* encoding;
  int payload;
  const char* offerParameters;
  // Used as a printf format, so a template needs exactly these two placeholders in this order. The
  // VP8 and VP9 ones append 000 to the second because their encoders take bits per second: 1500
  // becomes 1500000.
  const char* encoder;  // %s: key frame interval (frames), %s: kilobits per second
};

// The payload number stands twice in an entry, in its own field for the offer and as pt= in the
// payloader; the two must agree, or the packets carry a type that was not negotiated. Names are
// lower case because answeredCodec() lowers what it reads from the answer.
constexpr SendCodec kCodecs[] = {
    {"h264", "H264", 96, ",packetization-mode=(string)1,profile-level-id=(string)42e01f",
     "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%s bitrate=%s threads=4 sliced-threads=true ! "
     "video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! rtph264pay config-interval=-1 "
     "aggregate-mode=zero-latency pt=96"},
    {"h265", "H265", 98, "",
     "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=%s bitrate=%s option-string=repeat-headers=1 ! "
     "video/x-h265,stream-format=byte-stream ! rtph265pay config-interval=-1 pt=98"},
    {"vp8", "VP8", 100, "",
     "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=%s target-bitrate=%s000 ! rtpvp8pay pt=100"},
    {"vp9", "VP9", 101, "",
     "vp9enc deadline=1 cpu-used=8 keyframe-max-dist=%s target-bitrate=%s000 ! rtpvp9pay pt=101"},
};

namespace {

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid and is not freed.
const SendCodec* codecNamed(const std::string& name) {
  for (const SendCodec& codec : kCodecs) {
    if (name == codec.name) {
      return &codec;
    }
  }
  return nullptr;
}
constexpr auto kGatherTimeout = std::chrono::seconds(5);

std::string descriptionText(GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// The codec of the first format of the answer's first video line.
std::string answeredCodec(const GstSDPMessage* message) {
  // For "m=video 9 UDP/TLS/RTP/SAVPF 98 96" with "a=rtpmap:98 H265/90000" the first format is 98
  // and the result is "h265". A video line whose first format has no rtpmap is passed over for the
  // next one; an empty string means that none matched.
  for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
    if (media->media == nullptr || std::strcmp(media->media, "video") != 0 || gst_sdp_media_formats_len(media) == 0) {
      continue;
    }
    const std::string pt = gst_sdp_media_get_format(media, 0);
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      // The space after the payload type is part of the comparison, so that type 9 does not match
      // an rtpmap value starting with "98 ".
      if (attribute->key == nullptr || attribute->value == nullptr || std::strcmp(attribute->key, "rtpmap") != 0 ||
          std::strncmp(attribute->value, (pt + " ").c_str(), pt.size() + 1) != 0) {
        continue;
      }
      const char* name = attribute->value + pt.size() + 1;
      std::string lower(name, std::strcspn(name, "/ "));
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return lower;
    }
  }
  return "";
}

// Blocks until the promise is settled and uses up the caller's reference to it. The description is
// a copy taken out of the reply, so it outlives the promise and the caller must free it. Null when
// the promise got no reply or the reply lacks the field, as when it carries an error instead.
GstWebRTCSessionDescription* waitDescription(GstPromise* promise, const char* field) {
  GstWebRTCSessionDescription* description = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply != nullptr && gst_structure_has_field(reply, field)) {
      gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
  }
  gst_promise_unref(promise);
  return description;
}

}  // namespace

WebRtcStreamer::WebRtcStreamer(Settings settings, std::string localAddress)
    : m_settings(std::move(settings)), m_localAddress(std::move(localAddress)) {
  static std::once_flag once;
  // GStreamer must be initialised before the other calls here, the factory lookup of
  // canEncodeH265() included; several streamers in one process share the one initialisation.
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

WebRtcStreamer::~WebRtcStreamer() { stop(); }

bool WebRtcStreamer::canEncodeH265() const {
  GstElementFactory* factory = gst_element_factory_find("x265enc");
  if (factory == nullptr) {
    return false;
  }
  gst_object_unref(factory);
  return true;
}

void WebRtcStreamer::setLook(const CameraLook& look) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_look = look;
}

std::string WebRtcStreamer::codec() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_codec;
}

// Builds everything up to the finished offer, but no encoder yet, since the codec is known only
// from the answer. On success the pipeline stays up for takeAnswer(); a failure after this point
// of construction goes through stop(), which copes with a half-built state.
bool WebRtcStreamer::start(const OfferOptions& options, std::string* offer, std::string* error) {
  stop();
  if (!m_settings.source.empty()) {
    m_source = MediaSource::open(m_settings.source, m_settings.width, m_settings.height, error,
                                 MediaSource::stampRows(m_settings.width));
    if (!m_source) {
      return false;
    }
  }
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  m_pipeline = gst_pipeline_new(nullptr);
  m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (m_webrtc == nullptr) {
    *error = "no webrtcbin in this GStreamer";
    stop();
    return false;
  }
  g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
  GObject* ice = nullptr;
  g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    // No UPnP discovery on the network for port mappings a phone on the same link never needs.
    GObject* agent = nullptr;
    // Asked first because reading a property that the ICE object's class does not have makes
    // GObject log a warning.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
      g_object_get(ice, "agent", &agent, nullptr);
    }
    if (agent != nullptr) {
      g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
    gboolean added = FALSE;
    // Names the address to gather candidates on, in place of the interfaces the agent would find
    // by itself. It has to happen before gathering starts.
    g_signal_emit_by_name(ice, "add-local-ip-address", options.localAddress.c_str(), &added);
    g_object_unref(ice);
  }
  // The handlers reach only the ICE record, which their closures keep alive: a notification that is
  // still running while stop() tears the pipeline down touches nothing of the streamer.
  m_ice = std::make_shared<IceProgress>();
  // Each connection gets its own heap-allocated shared_ptr, which the closure's destroy callback
  // deletes; the record therefore lives as long as the last handler or m_ice.
  const auto connect = [this](const char* signal, GCallback handler) {
    g_signal_connect_data(
        m_webrtc, signal, handler, new std::shared_ptr<IceProgress>(m_ice),  // NOLINT: owned by the closure
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<IceProgress>*>(data); },  // NOLINT
        GConnectFlags{});
  };
  // Connected before the local description is set, as that starts the gathering and its completion
  // could otherwise go unnoticed.
  connect("notify::ice-gathering-state", G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
            GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
            g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
            if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
              IceProgress& ice = **static_cast<std::shared_ptr<IceProgress>*>(data);
              std::lock_guard<std::mutex> guard(ice.mutex);
              ice.gathered = true;
              ice.changed.notify_all();
            }
          }));

  // The sending pad's transceiver carries the codecs we offer, in our order of preference.
  std::string codecs;
  for (const std::string& name : options.codecs) {
    const SendCodec* codec = codecNamed(name);
    if (codec == nullptr) {
      *error = "this phone cannot send " + name;
      stop();
      return false;
    }
    // Caps alternatives are joined by semicolons, most preferred first: "h265", "h264" gives an
    // H265 entry with payload 98, then an H264 entry with payload 96.
    codecs += (codecs.empty() ? "" : ";") + std::string("application/x-rtp,media=video,encoding-name=") +
              codec->encoding + ",clock-rate=90000,payload=" + std::to_string(codec->payload) + codec->offerParameters;
  }
  if (codecs.empty()) {
    *error = "no codec to offer";
    stop();
    return false;
  }
  // Requesting the pad creates the transceiver, which gives the offer its video section although
  // nothing is linked yet. webrtcbin keeps the pad after our reference is dropped, and
  // startSending() links to it by the same name.
  GstPad* pad = gst_element_request_pad_simple(m_webrtc, "sink_0");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  GstCaps* caps = gst_caps_from_string(codecs.c_str());
  g_object_set(transceiver, "codec-preferences", caps, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               nullptr);
  gst_caps_unref(caps);
  gst_object_unref(transceiver);
  gst_object_unref(pad);

  m_loopThread = std::thread([this] {
    // The context must be pushed and popped on the thread that runs the loop.
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
  if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the WebRTC pipeline does not start";
    stop();
    return false;
  }
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
  GstWebRTCSessionDescription* created = waitDescription(promise, "offer");
  if (created == nullptr) {
    *error = "webrtcbin made no offer";
    stop();
    return false;
  }
  promise = gst_promise_new();
  g_signal_emit_by_name(m_webrtc, "set-local-description", created, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(created);
  {
    std::unique_lock<std::mutex> lock(m_ice->mutex);
    if (!m_ice->changed.wait_for(lock, kGatherTimeout, [&] { return m_ice->gathered; })) {
      *error = "no local candidate was gathered";
      // stop() drops m_ice and may destroy the record with its mutex, so the lock must be released
      // first.
      lock.unlock();
      stop();
      return false;
    }
  }
  GstWebRTCSessionDescription* local = nullptr;
  // Read back instead of using the description created above, which was made before gathering and
  // has no candidates in it.
  g_object_get(m_webrtc, "local-description", &local, nullptr);
  if (local == nullptr) {
    *error = "webrtcbin has no local description";
    stop();
    return false;
  }
  *offer = descriptionText(local);
  gst_webrtc_session_description_free(local);
  return true;
}

bool WebRtcStreamer::offer(bool h265, std::string* offer, std::string* error) {
  OfferOptions options;
  options.codecs = h265 ? std::vector<std::string>{"h265", "h264"} : std::vector<std::string>{"h264"};
  options.localAddress = m_localAddress;
  return start(options, offer, error);
}

bool WebRtcStreamer::takeAnswer(const std::string& answer, std::string* error) {
  if (m_webrtc == nullptr) {
    *error = "no offer is waiting for an answer";
    return false;
  }
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(answer.c_str(), &message) != GST_SDP_OK || message == nullptr) {
    gst_sdp_message_free(message);
    *error = "the answer is no session description";
    return false;
  }
  const std::string chosen = answeredCodec(message);
  if (codecNamed(chosen) == nullptr) {
    gst_sdp_message_free(message);
    *error = "the answer chose no codec we offered (" + chosen + ")";
    return false;
  }
  // Takes over the parsed message, which is freed with the description below; only the returns
  // above free it themselves.
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
  gst_webrtc_session_description_free(description);
  const GstStructure* reply =
      gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  // The reply belongs to the promise, so it is examined before the promise is released.
  const bool refused = reply != nullptr && gst_structure_has_field(reply, "error");
  gst_promise_unref(promise);
  if (refused) {
    *error = "webrtcbin refused the answer";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_codec = chosen;
  }
  return startSending(*codecNamed(chosen), error);
}

void WebRtcStreamer::addRemoteCandidate(const std::string& candidate) {
  if (m_webrtc == nullptr || candidate.empty()) {
    return;
  }
  // Accepts the candidate as an SDP line too: "a=candidate:1 ..." becomes "candidate:1 ...".
  const std::string value = candidate.rfind("a=", 0) == 0 ? candidate.substr(2) : candidate;
  // Index 0 is the offer's only media section, the one made for sink_0.
  g_signal_emit_by_name(m_webrtc, "add-ice-candidate", 0u, value.c_str());
}

bool WebRtcStreamer::startSending(const SendCodec& codec, std::string* error) {
  const std::string kbps = std::to_string(m_settings.bitRate / 1000);
  const std::string fps = std::to_string(m_settings.fps);
  const std::string raw = "video/x-raw,format=I420,width=" + std::to_string(m_settings.width) +
                          ",height=" + std::to_string(m_settings.height) + ",framerate=" + fps + "/1";
  char encoder[512];
  // The frame rate serves as the key frame interval in frames, which gives a key frame about every
  // second: 30 at 30 frames a second.
  std::snprintf(encoder, sizeof encoder, codec.encoder, fps.c_str(), kbps.c_str());
  // Buffers are time-stamped by appsrc as they arrive, so a pause appears as a gap in time without
  // the paint loop setting any stamps.
  const std::string branch = "appsrc name=src is-live=true format=time do-timestamp=true caps=\"" + raw +
                             "\" ! queue max-size-buffers=2 ! " + encoder;
  GError* parseError = nullptr;
  // TRUE exposes the payloader's unlinked output as a pad of the bin, which the link to webrtcbin
  // below needs.
  GstElement* bin = gst_parse_bin_from_description(branch.c_str(), TRUE, &parseError);
  if (bin == nullptr) {
    *error = std::string("cannot make the encoder: ") + (parseError != nullptr ? parseError->message : "?");
    g_clear_error(&parseError);
    return false;
  }
  g_clear_error(&parseError);
  gst_bin_add(GST_BIN(m_pipeline), bin);
  // Returns a reference of our own, which stop() releases separately from the pipeline.
  m_appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
  if (!gst_element_link_pads(bin, nullptr, m_webrtc, "sink_0")) {
    *error = "cannot link the encoder to webrtcbin";
    return false;
  }
  // A bin added to a playing pipeline does not follow its state by itself. It is started after
  // linking, so that no data reaches an unlinked pad.
  gst_element_sync_state_with_parent(bin);
  {
    // An earlier stop() leaves the flag set, and a pause may linger from the last stream; both
    // must be reset before the new thread looks at them.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = false;
    m_quiet.clear();
  }
  m_framesSent = 0;
  m_paintThread = std::thread([this] { paintLoop(); });
  return true;
}

void WebRtcStreamer::pauseSending(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_quiet.sleepFor(duration);
  m_wake.notify_all();
}

void WebRtcStreamer::dropSending() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_quiet.forever();
  m_wake.notify_all();
}

bool WebRtcStreamer::paint(AVFrame* frame, uint32_t frameNumber, const CameraLook& look) {
  if (m_source && m_source->next(frame)) {
    return FrameStamp::write(*frame, FrameStamp::Value{frameNumber, FrameStamp::nowUs()});
  }
  return PatternPainter::paint(frame, frameNumber, look);
}

void WebRtcStreamer::paintLoop() {
  FramePtr frame(av_frame_alloc());
  frame->width = m_settings.width;
  frame->height = m_settings.height;
  frame->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    return;
  }
  const int width = m_settings.width;
  const int height = m_settings.height;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const auto frameDuration = std::chrono::nanoseconds(1000000000LL / m_settings.fps);
  const auto begin = std::chrono::steady_clock::now();
  for (uint32_t number = 0;; ++number) {
    CameraLook look;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Due times are counted from the start rather than from the last frame, so a slow frame does
      // not delay the later ones for good. A pause or drop wakes this wait but does not end it;
      // the spell is looked at once the frame is due.
      m_wake.wait_until(lock, begin + frameDuration * number, [&] { return m_stopping; });
      if (m_stopping) {
        return;
      }
      if (m_quiet.waitOut(lock, m_wake, [&] { return m_stopping; })) {
        if (m_stopping) {
          return;
        }
        // Back after a gap: the frame numbers follow the clock, as a camera's would.
        number = std::max(number, static_cast<uint32_t>((std::chrono::steady_clock::now() - begin) / frameDuration));
        continue;
      }
      look = m_look;
    }
    if (av_frame_make_writable(frame.get()) < 0) {
      return;
    }
    paint(frame.get(), number, look);
    // Tightly packed I420, as the appsrc caps describe it.
    const size_t size = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chromaWidth) * chromaHeight;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    uint8_t* out = map.data;
    const int widths[3] = {width, chromaWidth, chromaWidth};
    const int heights[3] = {height, chromaHeight, chromaHeight};
    for (int plane = 0; plane < 3; ++plane) {
      for (int row = 0; row < heights[plane]; ++row) {
        // Copied row by row because linesize may include padding beyond the visible width.
        std::memcpy(out, frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                    static_cast<size_t>(widths[plane]));
        out += widths[plane];
      }
    }
    gst_buffer_unmap(buffer, &map);
    // The push takes over the buffer even when it fails, so it is not released here. Any result
    // but OK ends the thread, which stop() still has to join.
    if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer) != GST_FLOW_OK) {
      return;
    }
    ++m_framesSent;
  }
}

// Can be called in any state and repeatedly, as each part is checked before it is released. The
// paint thread goes first because it uses m_appsrc and m_source.
void WebRtcStreamer::stop() {
  if (m_paintThread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stopping = true;
      m_wake.notify_all();
    }
    m_paintThread.join();
  }
  if (m_pipeline != nullptr) {
    g_signal_handlers_disconnect_by_data(m_webrtc, this);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
  }
  if (m_appsrc != nullptr) {
    gst_object_unref(m_appsrc);
    m_appsrc = nullptr;
  }
  if (m_pipeline != nullptr) {
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    // Owned by the pipeline, so it is only forgotten here. Null also tells takeAnswer() and
    // addRemoteCandidate() that no offer stands.
    m_webrtc = nullptr;
  }
  if (m_loopThread.joinable()) {
    g_main_loop_quit(m_loop);
    m_loopThread.join();
  }
  if (m_loop != nullptr) {
    g_main_loop_unref(m_loop);
    m_loop = nullptr;
  }
  if (m_context != nullptr) {
    g_main_context_unref(m_context);
    m_context = nullptr;
  }
  m_source.reset();
  std::lock_guard<std::mutex> guard(m_mutex);
  m_codec.clear();
  m_ice.reset();
}

}  // namespace vcamphone
