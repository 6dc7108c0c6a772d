#include "VirtualCameraNode.h"

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

using platform::vcam::kBusy;
using platform::vcam::kFail;
using platform::vcam::kInvalidArg;
using platform::vcam::kNotReady;
using platform::vcam::kOk;
using platform::vcam::kPointer;
using platform::vcam::kVcamStateIdle;
using platform::vcam::kVcamStateStreaming;
using platform::vcam::LentPicture;
using platform::vcam::PictureWriter;
using platform::vcam::Result;

namespace vcam {

namespace {

constexpr uint32_t kFramesPerSecond = 30;
// A consumer that holds a buffer or two still leaves the writer some; more only adds latency, and at
// 4 MB a 1080p buffer, more would also push the buffers being written out of the processor's cache.
constexpr int kBufferCount = 4;
constexpr int kMinBufferCount = 2;
constexpr int kMaxBufferCount = 16;
// How often the keep-alive check runs while a consumer streams.
constexpr std::chrono::milliseconds kRepeatTick{50};
// How often a camera whose daemon went away tries to register with a new one (a failed attempt costs
// one refused connection).
constexpr std::chrono::milliseconds kReconnectInterval{250};
// Bound on the wait for the daemon to accept the node.
constexpr int kRegisterTimeoutSeconds = 5;

struct OfferedSize {
  uint32_t width;
  uint32_t height;
};
// The sizes people ask a webcam for; every one shows the whole picture, letterboxed or pillarboxed.
constexpr OfferedSize kOfferedSizes[] = {{1280, 720}, {1920, 1080}, {960, 540}, {848, 480}, {640, 480},
                                         {640, 360},  {320, 240},   {800, 600}, {1024, 768}};

struct FormatMapping {
  spa_video_format spa;
  PixelFormat format;
};
constexpr FormatMapping kOfferedFormats[] = {
    {SPA_VIDEO_FORMAT_YUY2, PixelFormat::Yuy2},
    {SPA_VIDEO_FORMAT_NV12, PixelFormat::Nv12},
    {SPA_VIDEO_FORMAT_I420, PixelFormat::I420},
    {SPA_VIDEO_FORMAT_BGR, PixelFormat::Bgr24},
};
constexpr size_t kOfferCount = std::size(kOfferedFormats) * std::size(kOfferedSizes);

// One entry of a fixed format and a fixed size: applications that pick a camera mode (browsers, V4L2
// programs through PipeWire's V4L2 layer) take only such entries and skip those with a choice of sizes.
const spa_pod* buildEnumFormat(spa_pod_builder* builder, spa_video_format format, const OfferedSize& size) {
  spa_pod_frame object{};
  spa_pod_builder_push_object(builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  const spa_rectangle rectangle{size.width, size.height};
  const spa_fraction rate{kFramesPerSecond, 1};
  spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rectangle), SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_Fraction(&rate), 0);
  if (format != SPA_VIDEO_FORMAT_BGR) {
    // What the plug-in's converter writes at every size, for the consumers that read it.
    spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                        SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601),
                        SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709),
                        SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M), 0);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &object));
}

}  // namespace

std::unique_ptr<VirtualCameraNode> VirtualCameraNode::create(const Options& options, std::string* error) {
  std::unique_ptr<VirtualCameraNode> node(new VirtualCameraNode(options));
  if (!node->start(error)) {
    return nullptr;
  }
  return node;
}

VirtualCameraNode::VirtualCameraNode(const Options& options) : m_options(options) {}

bool VirtualCameraNode::start(std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error != nullptr) {
      *error = reason;
    }
    return false;
  };
  ensurePipeWireInitialised();
  m_loop.reset(pw_thread_loop_new(m_options.nodeName.c_str(), nullptr));
  if (!m_loop) {
    return fail("cannot create the PipeWire thread loop");
  }
  pw_loop* loop = pw_thread_loop_get_loop(m_loop.get());
  m_context.reset(pw_context_new(loop, nullptr, 0));
  if (!m_context) {
    return fail("cannot create the PipeWire context");
  }
  if (pw_thread_loop_start(m_loop.get()) < 0) {
    return fail("cannot start the PipeWire thread loop");
  }
  ThreadLoopLock lock(m_loop.get());
  m_trigger = pw_loop_add_event(loop, &VirtualCameraNode::onTrigger, this);
  m_repeatTimer = pw_loop_add_timer(loop, &VirtualCameraNode::onRepeatTimer, this);
  m_reconnectTimer = pw_loop_add_timer(loop, &VirtualCameraNode::onReconnectTimer, this);
  if (m_trigger == nullptr || m_repeatTimer == nullptr || m_reconnectTimer == nullptr) {
    return fail("cannot add the camera's loop sources");
  }
  std::string reason;
  if (!connectLocked(&reason)) {
    return fail(reason);
  }

  timespec deadline{};
  pw_thread_loop_get_time(m_loop.get(), &deadline, static_cast<int64_t>(kRegisterTimeoutSeconds) * SPA_NSEC_PER_SEC);
  while (m_streamState == PW_STREAM_STATE_CONNECTING || m_streamState == PW_STREAM_STATE_UNCONNECTED) {
    if (!m_connected || pw_thread_loop_timed_wait_full(m_loop.get(), &deadline) != 0) {
      break;
    }
  }
  if (m_streamState != PW_STREAM_STATE_PAUSED && m_streamState != PW_STREAM_STATE_STREAMING) {
    return fail("the PipeWire daemon did not accept the camera node");
  }
  return true;
}

bool VirtualCameraNode::connectLocked(std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error != nullptr) {
      *error = reason;
    }
    return false;
  };
  m_core.reset(pw_context_connect(m_context.get(), nullptr, 0));
  if (!m_core) {
    return fail(std::string("cannot connect to the PipeWire daemon: ") + std::generic_category().message(errno));
  }
  m_connected = true;
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &VirtualCameraNode::onCoreError;
    return events;
  }();
  pw_core_add_listener(m_core.get(), &m_coreListener, &coreEvents, this);

  // Suspended when its last consumer leaves (not when idle, which a linked consumer that has not started yet
  // also makes it): the format and buffers go with it, so the next consumer negotiates afresh and gets neither
  // pictures queued for the one before nor buffers that one kept.
  m_consumerWatch = LastConsumerWatch::create(m_core.get());
  if (!m_consumerWatch) {
    return fail(std::string("cannot watch the PipeWire daemon's links: ") + std::generic_category().message(errno));
  }
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
                        "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, m_options.nodeName.c_str(),
                        PW_KEY_NODE_DESCRIPTION, m_options.description.c_str(), PW_KEY_NODE_NICK,
                        m_options.description.c_str(), PW_KEY_OBJECT_PATH, m_options.objectPath.c_str(), nullptr);
  m_stream.reset(pw_stream_new(m_core.get(), m_options.description.c_str(), properties));
  if (!m_stream) {
    return fail(std::string("cannot create the PipeWire stream: ") + std::generic_category().message(errno));
  }
  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &VirtualCameraNode::onStreamStateChanged;
    events.param_changed = &VirtualCameraNode::onStreamParamChanged;
    events.remove_buffer = &VirtualCameraNode::onStreamRemoveBuffer;
    return events;
  }();
  pw_stream_add_listener(m_stream.get(), &m_streamListener, &streamEvents, this);

  // The default entry first: a consumer that asks for nothing in particular gets YUY2 1280x720.
  std::vector<uint8_t> storage(32768);
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
  const spa_pod* params[kOfferCount];
  size_t count = 0;
  for (const FormatMapping& format : kOfferedFormats) {
    for (const OfferedSize& size : kOfferedSizes) {
      params[count++] = buildEnumFormat(&builder, format.spa, size);
    }
  }
  if (builder.state.offset > builder.size) {
    return fail("the camera's format list does not fit its buffer");
  }
  // Driving: the graph runs when a picture is queued, at the writer's pace.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(m_stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, std::size(params)) < 0) {
    return fail(std::string("cannot connect the PipeWire stream: ") + std::generic_category().message(errno));
  }

  return true;
}

void VirtualCameraNode::disconnectLocked() {
  m_consumerWatch.reset();
  if (m_stream) {
    spa_hook_remove(&m_streamListener);
    m_stream.reset();
  }
  if (m_core) {
    spa_hook_remove(&m_coreListener);
    m_core.reset();
  }
  m_connected = false;
  m_streamState = PW_STREAM_STATE_UNCONNECTED;
  setFormat(nullptr);
  publish();
}

VirtualCameraNode::~VirtualCameraNode() {
  if (!m_loop) {
    return;
  }
  {
    ThreadLoopLock lock(m_loop.get());
    // First the daemon's objects (publishing the idle state uses the timers), then the loop's sources.
    disconnectLocked();
    pw_loop* loop = pw_thread_loop_get_loop(m_loop.get());
    if (m_trigger != nullptr) {
      pw_loop_destroy_source(loop, m_trigger);
    }
    if (m_repeatTimer != nullptr) {
      pw_loop_destroy_source(loop, m_repeatTimer);
    }
    if (m_reconnectTimer != nullptr) {
      pw_loop_destroy_source(loop, m_reconnectTimer);
    }
  }
  pw_thread_loop_stop(m_loop.get());
  m_context.reset();
  m_loop.reset();
}

uint32_t VirtualCameraNode::state() const {
  std::lock_guard<std::mutex> guard(m_stateMutex);
  return m_publishedState;
}

std::optional<PictureLayout> VirtualCameraNode::acceptableFormat() const {
  std::lock_guard<std::mutex> guard(m_stateMutex);
  return m_publishedState == kVcamStateStreaming ? m_publishedFormat : std::nullopt;
}

uint32_t VirtualCameraNode::stride() const {
  std::lock_guard<std::mutex> guard(m_stateMutex);
  return m_publishedStride;
}

bool VirtualCameraNode::connected() const { return m_connected; }

VirtualCameraNode::Stats VirtualCameraNode::stats() const {
  Stats stats;
  stats.queued = m_queued;
  stats.dropped = m_dropped;
  stats.refused = m_refused;
  stats.idle = m_idle;
  stats.repeated = m_repeated;
  return stats;
}

template <typename Accept, typename Fill>
Result VirtualCameraNode::fillAndQueue(Accept accept, Fill fill) {
  ThreadLoopLock lock(m_loop.get());
  if (!streamingLocked()) {
    ++m_idle;
    return kNotReady;
  }
  if (!accept()) {
    ++m_refused;
    return kInvalidArg;
  }
  pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream.get());
  if (buffer == nullptr) {
    ++m_dropped;
    return kBusy;
  }
  spa_data& data = buffer->buffer->datas[0];
  return queueFilledLocked(buffer, fill(static_cast<uint8_t*>(data.data), data.maxsize));
}

Result VirtualCameraNode::queueFilledLocked(pw_buffer* buffer, Result filled) {
  if (filled != kOk) {
    queueLocked(buffer, 0);
    ++m_refused;
    return filled;
  }
  queueLocked(buffer, m_format->bufferSize(m_stride));
  m_lastBuffer = buffer;
  ++m_queued;
  // The loop thread triggers the graph: PipeWire's invoke queues take one foreign writer at a time.
  pw_loop_signal_event(pw_thread_loop_get_loop(m_loop.get()), m_trigger);
  return kOk;
}

Result VirtualCameraNode::writeFrame(const void* picture, size_t size) {
  if (picture == nullptr) {
    ++m_refused;
    return kPointer;
  }
  return fillAndQueue([&] { return size == m_format->packedSize(); },
                      [&](uint8_t* data, size_t capacity) {
                        // A buffer smaller than it was asked for is given back empty rather than written past.
                        return copyPackedPicture(*m_format, static_cast<const uint8_t*>(picture), size, data, capacity,
                                                 m_stride)
                                   ? kOk
                                   : kInvalidArg;
                      });
}

Result VirtualCameraNode::writePicture(PictureWriter& writer) {
  return fillAndQueue([&] { return writer.accepts(m_format->width, m_format->height, m_format->fourcc()); },
                      [&](uint8_t* data, size_t capacity) {
                        if (capacity < m_format->bufferSize(m_stride)) {
                          return kInvalidArg;
                        }
                        LentPicture picture;
                        picture.width = m_format->width;
                        picture.height = m_format->height;
                        picture.fourcc = m_format->fourcc();
                        picture.planeCount = m_format->planeCount();
                        uint8_t* plane = data;
                        for (int index = 0; index < picture.planeCount; ++index) {
                          picture.planes[index] = plane;
                          picture.strides[index] = m_format->planeStride(index, m_stride);
                          plane += picture.strides[index] * m_format->planeRows(index);
                        }
                        return writer.write(picture) ? kOk : kFail;
                      });
}

bool VirtualCameraNode::streamingLocked() const {
  return m_connected && m_streamState == PW_STREAM_STATE_STREAMING && m_format.has_value() && m_stride != 0;
}

void VirtualCameraNode::queueLocked(pw_buffer* buffer, size_t size) {
  spa_buffer* spaBuffer = buffer->buffer;
  spa_chunk* chunk = spaBuffer->datas[0].chunk;
  chunk->offset = 0;
  chunk->size = static_cast<uint32_t>(size);
  chunk->stride = static_cast<int32_t>(m_stride);
  chunk->flags = size == 0 ? SPA_CHUNK_FLAG_CORRUPTED : SPA_CHUNK_FLAG_NONE;
  const auto now = std::chrono::steady_clock::now();
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->offset = 0;
    header->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    header->dts_offset = 0;
    header->seq = m_sequence;
  }
  ++m_sequence;
  m_lastQueued = now;
  pw_stream_queue_buffer(m_stream.get(), buffer);
}

void VirtualCameraNode::repeatLocked() {
  if (!streamingLocked()) {
    return;
  }
  pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream.get());
  if (buffer == nullptr) {
    return;
  }
  spa_data& data = buffer->buffer->datas[0];
  const size_t bytes = m_format->bufferSize(m_stride);
  bool filled = false;
  if (m_lastBuffer == buffer) {
    filled = true;
  } else if (m_lastBuffer != nullptr) {
    // The newest picture's buffer is not written while we hold the loop: copying from it is safe even
    // when the consumer still reads it.
    const spa_data& last = m_lastBuffer->buffer->datas[0];
    if (last.data != nullptr && data.data != nullptr && last.maxsize >= bytes && data.maxsize >= bytes) {
      std::memcpy(data.data, last.data, bytes);
      filled = true;
    }
  }
  if (!filled) {
    filled = fillBlackPicture(*m_format, static_cast<uint8_t*>(data.data), data.maxsize, m_stride);
  }
  queueLocked(buffer, filled ? bytes : 0);
  if (filled) {
    m_lastBuffer = buffer;
  }
  ++m_repeated;
  pw_stream_trigger_process(m_stream.get());
}

void VirtualCameraNode::armTimer(spa_source* timer, std::chrono::nanoseconds period) {
  if (timer == nullptr) {
    return;
  }
  // A zero period disarms it.
  timespec value{static_cast<time_t>(period.count() / SPA_NSEC_PER_SEC),
                 static_cast<long>(period.count() % SPA_NSEC_PER_SEC)};
  timespec interval = value;
  pw_loop_update_timer(pw_thread_loop_get_loop(m_loop.get()), timer, &value, &interval, false);
}

void VirtualCameraNode::setFormat(const spa_pod* param) {
  m_format.reset();
  m_stride = 0;
  m_lastBuffer = nullptr;
  if (param == nullptr) {
    if (m_stream) {
      // The stream drops the format it lost without telling the daemon, which then keeps showing it as the
      // node's current one; PipeWire's V4L2 layer hands a program that format whatever it asks for. A blank
      // Format of our own makes the daemon read the params again and holds no size to take; the next
      // consumer's format replaces it.
      std::vector<uint8_t> storage(256);
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
      const spa_pod* blank =
          static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format));
      pw_stream_update_params(m_stream.get(), &blank, 1);
    }
    return;
  }
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) {
    return;
  }
  std::optional<PictureLayout> layout;
  for (const FormatMapping& mapping : kOfferedFormats) {
    if (mapping.spa == info.format) {
      layout = PictureLayout::make(mapping.format, info.size.width, info.size.height);
    }
  }
  if (!layout) {
    pw_stream_set_error(m_stream.get(), -EINVAL, "unsupported format");
    return;
  }
  m_format = layout;
  m_stride = layout->defaultStride();

  std::vector<uint8_t> storage(1024);
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(kBufferCount, kMinBufferCount, kMaxBufferCount), SPA_PARAM_BUFFERS_blocks,
      SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(layout->bufferSize(m_stride))),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(m_stride)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(m_stream.get(), params, 2);
}

void VirtualCameraNode::publish() {
  const bool streaming = streamingLocked();
  const uint32_t state = streaming ? kVcamStateStreaming : kVcamStateIdle;
  const std::optional<PictureLayout> format = streaming ? m_format : std::nullopt;
  {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    if (state == m_publishedState && format == m_publishedFormat) {
      return;
    }
    m_publishedState = state;
    m_publishedFormat = format;
    m_publishedStride = streaming ? m_stride : 0;
  }
  armTimer(m_repeatTimer, streaming ? kRepeatTick : std::chrono::nanoseconds{0});
  m_events.signalAll();
}

void VirtualCameraNode::onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  if (id == PW_ID_CORE && res == -EPIPE) {
    // The daemon went away. Its objects cannot be destroyed from inside its own callback: the reconnect
    // timer does that, then registers the camera again with the next daemon.
    self->m_connected = false;
    self->publish();
    self->armTimer(self->m_reconnectTimer, kReconnectInterval);
    pw_thread_loop_signal(self->m_loop.get(), false);
  }
}

void VirtualCameraNode::onStreamStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                             const char* /*error*/) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  self->m_streamState = state;
  if (self->m_consumerWatch) {
    self->m_consumerWatch->watch(pw_stream_get_node_id(self->m_stream.get()));
  }
  const bool wasStreaming = self->acceptableFormat().has_value();
  self->publish();
  if (!wasStreaming && self->streamingLocked()) {
    // A consumer that just started gets the placeholder only when no picture comes within the idle repeat:
    // a running stream's first picture is on its way, and a black one before it would be a false frame.
    self->m_lastQueued = std::chrono::steady_clock::now();
  }
  pw_thread_loop_signal(self->m_loop.get(), false);
}

void VirtualCameraNode::onStreamParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) {
    return;
  }
  auto* self = static_cast<VirtualCameraNode*>(data);
  self->setFormat(param);
  self->publish();
}

void VirtualCameraNode::onStreamRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  if (self->m_lastBuffer == buffer) {
    self->m_lastBuffer = nullptr;
  }
}

void VirtualCameraNode::onReconnectTimer(void* data, uint64_t /*expirations*/) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  if (self->m_connected) {
    self->armTimer(self->m_reconnectTimer, std::chrono::nanoseconds{0});
    return;
  }
  self->disconnectLocked();
  if (self->connectLocked(nullptr)) {
    self->armTimer(self->m_reconnectTimer, std::chrono::nanoseconds{0});
  } else {
    // No daemon yet: what was made of the attempt goes, the next tick tries again.
    self->disconnectLocked();
  }
}

void VirtualCameraNode::onTrigger(void* data, uint64_t /*count*/) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  if (self->streamingLocked()) {
    pw_stream_trigger_process(self->m_stream.get());
  }
}

void VirtualCameraNode::onRepeatTimer(void* data, uint64_t /*expirations*/) {
  auto* self = static_cast<VirtualCameraNode*>(data);
  if (std::chrono::steady_clock::now() - self->m_lastQueued >= self->m_options.idleRepeat) {
    self->repeatLocked();
  }
}

}  // namespace vcam
