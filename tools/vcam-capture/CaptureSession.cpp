/*
 * Runs one capture on a PipeWire main loop and gathers its summary. The run method sets up the
 * loop, connection, stream and offer probe in that order, then blocks in the loop while static
 * callbacks get the session back from their data pointer. A format event must come before buffers
 * are read, because takeFrame lays out each picture by the agreed format. Whatever ends the loop
 * goes through finish, after which run works out the rates and saves the PNG. All of it shares
 * m_summary without a lock, as the callbacks run on the loop's thread.
 */
#include "CaptureSession.h"

#include <pthread.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "CaptureParams.h"
#include "FrameStamp.h"
#include "PngWriter.h"
#include "RgbConverter.h"

namespace {

// How often the time limits are checked, so a run can overshoot them by about this much. It must
// stay below one second, because run puts it wholly in the nanoseconds of a timespec.
constexpr std::chrono::milliseconds kTick{20};

spa_video_format spaFormat(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::Yuy2:
      return SPA_VIDEO_FORMAT_YUY2;
    case CaptureFormat::Nv12:
      return SPA_VIDEO_FORMAT_NV12;
    case CaptureFormat::I420:
      return SPA_VIDEO_FORMAT_I420;
    case CaptureFormat::Bgr:
      return SPA_VIDEO_FORMAT_BGR;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

// The formats this tool can read, as PipeWire names them; none for any other.
std::optional<CaptureFormat> captureFormatOf(uint32_t spa) {
  // Searches through spaFormat instead of keeping a second table, so the two directions cannot
  // disagree.
  for (const CaptureFormat format : kCaptureFormats) {
    if (static_cast<uint32_t>(spaFormat(format)) == spa) {
      return format;
    }
  }
  return std::nullopt;
}

// The text for a run that reached its time limit before any format was agreed.
std::string noFormatError(const CaptureOptions& options) {
  return "no format agreed with the camera for " + std::string(captureFormatName(options.format)) + " " +
         std::to_string(options.width) + "x" + std::to_string(options.height) +
         "; ask for a size and format the camera offers (README lists them)";
}

std::string unofferedError(const CaptureOptions& options, const std::string& offered) {
  const std::string asked = std::string(captureFormatName(options.format)) + " " + std::to_string(options.width) + "x" +
                            std::to_string(options.height);
  // Without a target the probe's answer is not about one named camera, so the sentence speaks of
  // all of them.
  if (options.target.empty()) {
    return "no camera offers " + asked + "; the cameras offer " + offered;
  }
  return options.target + " does not offer " + asked + "; the camera offers " + offered;
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

const char* captureEndingName(CaptureSession::Ending ending) {
  switch (ending) {
    case CaptureSession::Ending::Frames:
      return "frames";
    case CaptureSession::Ending::Seconds:
      return "seconds";
    case CaptureSession::Ending::Signal:
      return "signal";
    case CaptureSession::Ending::Timeout:
      return "timeout";
    case CaptureSession::Ending::Unoffered:
      return "unoffered";
    case CaptureSession::Ending::Error:
      return "error";
  }
  return "error";
}

// The requested format is stored at once so that a summary without an agreed format still names
// it; width and height stay 0 until then.
CaptureSession::CaptureSession(CaptureOptions options) : m_options(std::move(options)) {
  m_summary.format = m_options.format;
}

CaptureSession::~CaptureSession() {
  // Teardown goes from user to used: the probe and the stream need the core, the core belongs to
  // the context, and the context runs on the loop. Each pointer is tested because run may have
  // returned before creating it.
  m_offerProbe.reset();
  if (m_stream != nullptr) {
    // The listener goes first, so that destroying the stream sends no events to a session that is
    // being taken apart.
    spa_hook_remove(&m_streamListener);
    pw_stream_destroy(m_stream);
  }
  if (m_core != nullptr) {
    pw_core_disconnect(m_core);
  }
  if (m_context != nullptr) {
    pw_context_destroy(m_context);
  }
  if (m_loop != nullptr) {
    pw_main_loop_destroy(m_loop);
  }
  m_raw.reset();
  pw_deinit();
}

void CaptureSession::finish(Ending ending, const std::string& error) {
  // The first ending wins. If the frame limit is reached and SIGTERM arrives before the loop has
  // stopped, the summary still says Frames.
  if (m_finished) {
    return;
  }
  m_finished = true;
  m_summary.ending = ending;
  m_summary.error = error;
  if (m_loop != nullptr) {
    // This only asks the loop to return; callbacks already due may still run, which is why
    // onProcess looks at m_finished.
    pw_main_loop_quit(m_loop);
  }
}

CaptureSession::Summary CaptureSession::run(const std::function<void(const Summary&)>& onFormat) {
  m_onFormat = onFormat;
  // Blocked before PipeWire starts any thread, so that every thread inherits the mask and the signals
  // reach only the loop's signal sources: otherwise a PipeWire thread takes SIGTERM and the process
  // dies without its summary.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  pw_init(nullptr, nullptr);
  m_start = std::chrono::steady_clock::now();
  if (!m_options.rawPath.empty()) {
    // Opened before anything is connected, so a bad path fails without disturbing the camera. This
    // return and the other early ones leave the ending at its default, Error, and fill in only the
    // text.
    m_raw = UniqueFile(std::fopen(m_options.rawPath.c_str(), "wb"));
    if (m_raw == nullptr) {
      m_summary.error = "cannot open " + m_options.rawPath + ": " + std::generic_category().message(errno);
      return m_summary;
    }
  }
  m_loop = pw_main_loop_new(nullptr);
  pw_loop* loop = m_loop != nullptr ? pw_main_loop_get_loop(m_loop) : nullptr;
  m_context = loop != nullptr ? pw_context_new(loop, nullptr, 0) : nullptr;
  // A missing loop gives a null context too, so this one test covers all three steps above.
  if (m_context == nullptr) {
    m_summary.error = "cannot start PipeWire";
    return m_summary;
  }
  m_core = pw_context_connect(m_context, nullptr, 0);
  if (m_core == nullptr) {
    m_summary.error = std::string("cannot connect to PipeWire: ") + std::generic_category().message(errno);
    return m_summary;
  }
  // The loop delivers these as ordinary callbacks on this thread, not in signal handler context,
  // so onSignal may call finish, which assigns strings and stops the loop.
  pw_loop_add_signal(loop, SIGINT, &CaptureSession::onSignal, this);
  pw_loop_add_signal(loop, SIGTERM, &CaptureSession::onSignal, this);
  spa_source* tick = pw_loop_add_timer(loop, &CaptureSession::onTick, this);
  timespec interval{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kTick).count()};
  // The first expiry and the repeat use the same interval, and false makes the first one relative
  // to now.
  pw_loop_update_timer(loop, tick, &interval, &interval, false);

  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                        PW_KEY_NODE_NAME, m_options.nodeName.c_str(), nullptr);
  if (!m_options.target.empty()) {
    pw_properties_set(properties, PW_KEY_TARGET_OBJECT, m_options.target.c_str());
  }
  m_stream = pw_stream_new(m_core, m_options.nodeName.c_str(), properties);
  if (m_stream == nullptr) {
    m_summary.error = "cannot create the capture stream";
    return m_summary;
  }
  // Static because the stream keeps a pointer to this table instead of a copy, so it must live as
  // long as the listener.
  static const pw_stream_events events = [] {
    pw_stream_events streamEvents{};
    streamEvents.version = PW_VERSION_STREAM_EVENTS;
    streamEvents.state_changed = &CaptureSession::onStateChanged;
    streamEvents.param_changed = &CaptureSession::onParamChanged;
    streamEvents.process = &CaptureSession::onProcess;
    return streamEvents;
  }();
  pw_stream_add_listener(m_stream, &m_streamListener, &events, this);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1];
  params[0] = CaptureParams::formatRequest(&builder, spaFormat(m_options.format), m_options.width, m_options.height);
  // AUTOCONNECT asks the session manager to link the stream, and MAP_BUFFERS makes the frame
  // memory readable through datas[].data. Real-time processing is not requested, so onProcess runs
  // on the main loop with the other callbacks.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    m_summary.error = "cannot connect the capture stream";
    return m_summary;
  }
  // A request the camera does not offer never reaches it: PipeWire gives up on the link without a word.
  // Read the camera's offer instead of waiting for the time-out.
  m_offerProbe =
      std::make_unique<CameraOfferProbe>(m_core, m_options.target, spaFormat(m_options.format), m_options.width,
                                         m_options.height, [this](const std::string& offered) {
                                           // An agreed format outweighs the probe: a stream linked
                                           // to a camera that is already streaming may have
                                           // settled on something other than what was asked.
                                           if (!m_summary.negotiated) {
                                             finish(Ending::Unoffered, unofferedError(m_options, offered));
                                           }
                                         });
  pw_main_loop_run(m_loop);
  pw_loop_destroy_source(loop, tick);

  if (m_summary.frames >= 2) {
    m_summary.seconds = secondsBetween(m_firstFrame, m_lastFrameTime);
    // N frames span N - 1 intervals: 31 frames with one second between first and last give 30 fps,
    // not 31. A single frame has no interval, so both values stay 0.
    m_summary.fps = m_summary.seconds > 0 ? static_cast<double>(m_summary.frames - 1) / m_summary.seconds : 0;
  }
  if (m_firstPicture && m_summary.pictureFrames >= 2) {
    m_summary.pictureSeconds = secondsBetween(*m_firstPicture, m_lastFrameTime);
    m_summary.pictureFps =
        m_summary.pictureSeconds > 0 ? static_cast<double>(m_summary.pictureFrames - 1) / m_summary.pictureSeconds : 0;
  }
  if (!m_options.pngPath.empty() && !m_lastFrame.empty()) {
    FrameView frame;
    frame.format = m_summary.format;
    frame.width = m_summary.width;
    frame.height = m_summary.height;
    // The kept frame has its rows and planes packed without padding, so its strides are the row
    // sizes and not those of the camera's buffers.
    frame.placePacked(m_lastFrame.data());
    std::string error;
    // A PNG that cannot be written turns even a completed capture into an Error, directly and not
    // through finish, which would ignore a second ending.
    if (!PngWriter::write(m_options.pngPath, frame.width, frame.height, RgbConverter::toRgb(frame), &error)) {
      m_summary.ending = Ending::Error;
      m_summary.error = error;
    }
  }
  return m_summary;
}

void CaptureSession::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
  auto* self = static_cast<CaptureSession*>(data);
  // Only the error state ends the capture; the other state changes are left to the limits and
  // signals.
  if (state == PW_STREAM_STATE_ERROR) {
    self->finish(Ending::Error, error != nullptr ? error : "stream error");
  }
}

void CaptureSession::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* self = static_cast<CaptureSession*>(data);
  // PipeWire also reports other parameters here, and a null Format when the format is cleared;
  // neither changes what was agreed before.
  if (id != SPA_PARAM_Format || param == nullptr) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) {
    return;
  }
  // What PipeWire agreed may differ from what we asked (a consumer linked to a camera already streaming
  // takes its format): frames are read, and reported, as agreed.
  const std::optional<CaptureFormat> agreed = captureFormatOf(info.format);
  if (!agreed) {
    self->finish(Ending::Error, "the camera agreed on a pixel format this tool cannot read (PipeWire format " +
                                    std::to_string(info.format) + ")");
    return;
  }
  Summary& summary = self->m_summary;
  summary.negotiated = true;
  // The starting point for firstPictureMs, so the wait for the first picture leaves out the time
  // spent connecting.
  self->m_formatAgreed = std::chrono::steady_clock::now();
  summary.format = *agreed;
  summary.width = info.size.width;
  summary.height = info.size.height;
  FrameView layout;
  layout.format = summary.format;
  layout.width = summary.width;
  layout.height = summary.height;
  // A provisional value, such as 2560 for YUY2 at 1280 pixels; takeFrame replaces it with the real
  // stride of the first frame.
  summary.stride = layout.defaultStride();
  // Ask for the header of each buffer: its sequence number shows frames that never arrived.
  uint8_t storage[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {CaptureParams::headerMeta(&builder)};
  pw_stream_update_params(self->m_stream, params, 1);
  if (self->m_onFormat) {
    self->m_onFormat(summary);
  }
}

void CaptureSession::onProcess(void* data) {
  auto* self = static_cast<CaptureSession*>(data);
  // Takes every buffer that is waiting and hands each one back, even those skipped or arriving
  // after the end; buffers kept here would leave the camera with none to fill.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream)) {
    if (!self->m_finished) {
      self->takeFrame(buffer);
    }
    pw_stream_queue_buffer(self->m_stream, buffer);
  }
}

void CaptureSession::takeFrame(pw_buffer* buffer) {
  Summary& summary = m_summary;
  spa_buffer* spaBuffer = buffer->buffer;
  // Such a buffer cannot be judged against a layout at all, so it is passed over without counting
  // as short.
  if (!summary.negotiated || spaBuffer->n_datas < 1 || spaBuffer->datas[0].data == nullptr) {
    return;
  }
  FrameView frame;
  frame.format = summary.format;
  frame.width = summary.width;
  frame.height = summary.height;
  // Every plane must lie inside its mapped memory; a buffer that does not is counted, never read.
  auto placePlane = [&](int plane, const spa_data& memory, size_t offset, int32_t chunkStride) {
    const size_t rowBytes = frame.rowBytes(plane);
    const size_t stride =
        chunkStride > 0 ? static_cast<size_t>(chunkStride) : frame.planeStride(plane, frame.defaultStride());
    // The last row needs no padding after it. YUY2 at 1280x720 with a stride of 2624 needs 2624 *
    // 719 + 2560 = 1889216 bytes, 64 fewer than 720 full strides.
    const size_t needed = stride * (frame.rows(plane) - 1) + rowBytes;
    // The offset is compared first because the subtraction is unsigned and would wrap if the
    // offset lay beyond the memory.
    if (stride < rowBytes || offset > memory.maxsize || memory.maxsize - offset < needed) {
      return false;
    }
    frame.planes[plane] = static_cast<const uint8_t*>(memory.data) + offset;
    frame.strides[plane] = static_cast<uint32_t>(stride);
    return true;
  };
  // The planes come one a data block, or all in the first one, each after the one before at the
  // stride that follows from the first plane's.
  const spa_data& first = spaBuffer->datas[0];
  const spa_chunk* chunk = first.chunk;
  // An empty chunk counts as a short frame too. A stride of 0 or less means the camera gave none,
  // and the default stride is used.
  bool placed = chunk->size > 0 && placePlane(0, first, chunk->offset, chunk->stride);
  const bool separate = spaBuffer->n_datas >= static_cast<uint32_t>(frame.planeCount());
  size_t offset = chunk->offset;
  for (int plane = 1; placed && plane < frame.planeCount(); ++plane) {
    if (separate && spaBuffer->datas[plane].data != nullptr) {
      const spa_data& own = spaBuffer->datas[plane];
      placed = placePlane(plane, own, own.chunk->offset, own.chunk->stride);
    } else {
      // For I420 at 1280x720 with a luma stride of 1280, U starts 1280 * 720 = 921600 bytes after
      // the luma and V another 640 * 360 = 230400 after that.
      offset += frame.planeStride(plane - 1, frame.strides[0]) * frame.rows(plane - 1);
      placed = placePlane(plane, first, offset, static_cast<int32_t>(frame.planeStride(plane, frame.strides[0])));
    }
  }
  if (!placed) {
    ++summary.shortFrames;
    return;
  }

  // Taken before the picture is written to disk, so slow output does not shift this frame's
  // arrival time.
  const auto now = std::chrono::steady_clock::now();
  if (summary.frames == 0) {
    m_firstFrame = now;
    summary.stride = frame.strides[0];
  }
  m_lastFrameTime = now;
  ++summary.frames;
  if (auto* header = static_cast<const spa_meta_header*>(
          spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    // After number 7, number 10 adds 2 dropped frames. A repeated or lower number adds nothing and
    // becomes the new reference, so a camera that restarts its count is not charged with a huge
    // gap.
    if (m_lastSequence && header->seq > *m_lastSequence + 1) {
      summary.dropped += header->seq - *m_lastSequence - 1;
    }
    m_lastSequence = header->seq;
  }

  const bool keepLast = !m_options.pngPath.empty();
  if (keepLast) {
    m_lastFrame.clear();
  }
  for (int plane = 0; plane < frame.planeCount(); ++plane) {
    // Copied row by row to leave out the padding between rows, in plane order, which is the layout
    // that --raw promises.
    for (size_t row = 0; row < frame.rows(plane); ++row) {
      const uint8_t* line = frame.planes[plane] + row * frame.strides[plane];
      if (m_raw != nullptr && std::fwrite(line, 1, frame.rowBytes(plane), m_raw.get()) != frame.rowBytes(plane)) {
        finish(Ending::Error, "cannot write " + m_options.rawPath);
        return;
      }
      if (keepLast) {
        m_lastFrame.insert(m_lastFrame.end(), line, line + frame.rowBytes(plane));
      }
    }
  }
  // Flushed after each frame so that a reader at the other end of a descriptor gets whole pictures
  // promptly, and so that a write error held back by buffering shows up now.
  if (m_raw != nullptr && std::fflush(m_raw.get()) != 0) {
    finish(Ending::Error, "cannot write " + m_options.rawPath);
    return;
  }

  // Frames from the phone carry a stamp: its number shows order, its send time the latency.
  FrameStamp::Image image;
  image.format = captureFormatFfmpegNumber(frame.format);
  image.width = static_cast<int>(frame.width);
  image.height = static_cast<int>(frame.height);
  for (int plane = 0; plane < frame.planeCount(); ++plane) {
    image.data[plane] = frame.planes[plane];
    image.linesize[plane] = static_cast<int>(frame.strides[plane]);
  }
  if (const auto stamp = FrameStamp::read(image)) {
    summary.latency.addStamp(*stamp, FrameStamp::nowUs());
    if (!m_firstPicture) {
      m_firstPicture = now;
      summary.firstPictureMs = secondsBetween(m_formatAgreed, now) * 1000.0;
    }
  }
  // The first stamped frame already counts as a picture, and so do later frames without a stamp.
  // Twelve placeholders followed by one stamped frame give framesBeforePicture 12 and
  // pictureFrames 1.
  if (!m_firstPicture) {
    ++summary.framesBeforePicture;
  }
  if (m_firstPicture) {
    ++summary.pictureFrames;
  }

  // Tested last so that the frame which reaches the limit is written and counted in full before
  // the capture ends.
  if (m_options.frames != 0 && summary.frames >= m_options.frames) {
    finish(Ending::Frames);
  }
}

void CaptureSession::onSignal(void* data, int /*signalNumber*/) {
  static_cast<CaptureSession*>(data)->finish(Ending::Signal);
}

void CaptureSession::onTick(void* data, uint64_t /*expirations*/) {
  auto* self = static_cast<CaptureSession*>(data);
  const double elapsed = secondsBetween(self->m_start, std::chrono::steady_clock::now());
  // A run that ends without a format has captured nothing: that is the camera's refusal, not a success.
  const bool outOfTime = (self->m_options.seconds > 0 && elapsed >= self->m_options.seconds) ||
                         (self->m_options.timeout > 0 && elapsed >= self->m_options.timeout);
  // Either limit counts as a time-out while no format is agreed: with --seconds 5 and the default
  // time-out of 10, the run fails after 5 seconds. Once a format is agreed only --seconds matters,
  // and it is measured from the start of run, not from the first frame.
  if (!self->m_summary.negotiated && outOfTime) {
    self->finish(Ending::Timeout, noFormatError(self->m_options));
  } else if (self->m_options.seconds > 0 && elapsed >= self->m_options.seconds) {
    self->finish(Ending::Seconds);
  }
}
