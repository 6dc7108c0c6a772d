/*
 * Runs a PipeWire input stream on its own loop thread and tallies what arrives for a test thread
 * to query. The stream callbacks write the counters and the queue of kept frames under m_mutex,
 * and the getters read them under the same mutex. PipeWire objects are instead touched under the
 * thread loop's lock, which also covers m_doneSeq. Each delivered buffer goes through onProcess,
 * which copies or reads it, updates the tallies, wakes waiters and hands the buffer back unless
 * told to hold it.
 */
#include "PipeWireConsumer.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "CaptureParams.h"

// Builds loop, context, core and stream in that order, since each needs the one before it. Success
// means only that the stream was asked to connect: the format is agreed later, on the loop thread,
// once a link exists. On failure the half-built consumer is destroyed, so the destructor has to
// cope with handles that are still empty.
std::unique_ptr<PipeWireConsumer> PipeWireConsumer::connect(const Options& options, std::string* error) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<PipeWireConsumer> {
    if (error != nullptr) {
      *error = reason;
    }
    return nullptr;
  };
  vcam::ensurePipeWireInitialised();
  std::unique_ptr<PipeWireConsumer> consumer(new PipeWireConsumer(options));
  consumer->m_loop.reset(pw_thread_loop_new(options.nodeName.c_str(), nullptr));
  if (!consumer->m_loop) {
    return fail("no thread loop");
  }
  // Made before the loop thread starts, so no lock is needed yet; from the start onwards PipeWire
  // calls here need it.
  consumer->m_context.reset(pw_context_new(pw_thread_loop_get_loop(consumer->m_loop.get()), nullptr, 0));
  if (!consumer->m_context || pw_thread_loop_start(consumer->m_loop.get()) < 0) {
    return fail("no context");
  }
  // Declared after consumer, so an early return releases the lock before the destructor runs and
  // stops the loop.
  vcam::ThreadLoopLock lock(consumer->m_loop.get());
  consumer->m_core.reset(pw_context_connect(consumer->m_context.get(), nullptr, 0));
  if (!consumer->m_core) {
    return fail(std::string("cannot connect: ") + std::generic_category().message(errno));
  }
  // Static because the listener keeps a pointer to the table rather than a copy; it must outlive
  // the hook.
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &PipeWireConsumer::onCoreDone;
    return events;
  }();
  pw_core_add_listener(consumer->m_core.get(), &consumer->m_coreListener, &coreEvents, consumer.get());
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                        PW_KEY_NODE_NAME, options.nodeName.c_str(), nullptr);
  // The stream takes ownership of properties, so they are not freed here.
  consumer->m_stream.reset(pw_stream_new(consumer->m_core.get(), options.nodeName.c_str(), properties));
  if (!consumer->m_stream) {
    return fail("cannot create the stream");
  }
  static const pw_stream_events events = [] {
    pw_stream_events streamEvents{};
    streamEvents.version = PW_VERSION_STREAM_EVENTS;
    streamEvents.param_changed = &PipeWireConsumer::onParamChanged;
    streamEvents.process = &PipeWireConsumer::onProcess;
    streamEvents.add_buffer = &PipeWireConsumer::onAddBuffer;
    streamEvents.remove_buffer = &PipeWireConsumer::onRemoveBuffer;
    return streamEvents;
  }();
  pw_stream_add_listener(consumer->m_stream.get(), &consumer->m_streamListener, &events, consumer.get());

  // The format pod is built in this stack buffer, which therefore has to last until
  // pw_stream_connect returns.
  uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {CaptureParams::formatRequest(&builder, options.format, options.width, options.height)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(consumer->m_stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return fail("cannot connect the stream");
  }
  return consumer;
}

// Releases in reverse order of creation. Stream and core go under the loop lock because the loop
// thread is still running; the stop comes after the lock's scope, as it joins that thread, which
// may need the lock to finish.
PipeWireConsumer::~PipeWireConsumer() {
  if (!m_loop) {
    return;
  }
  {
    vcam::ThreadLoopLock lock(m_loop.get());
    if (m_stream) {
      // Unhooked first, so that tearing down the stream no longer calls back into this object.
      spa_hook_remove(&m_streamListener);
      m_stream.reset();
    }
    if (m_core) {
      spa_hook_remove(&m_coreListener);
      m_core.reset();
    }
  }
  pw_thread_loop_stop(m_loop.get());
  m_context.reset();
  m_loop.reset();
}

// A null param means the format was withdrawn, which clears m_negotiated and asks for nothing
// further. With a format, the reply goes out after m_mutex is released.
void PipeWireConsumer::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) {
    return;
  }
  auto* self = static_cast<PipeWireConsumer*>(data);
  {
    std::lock_guard<std::mutex> guard(self->m_mutex);
    self->m_negotiated = param != nullptr;
  }
  if (param == nullptr) {
    return;
  }
  // Ask for the buffers' header: its sequence number shows which pictures were sent.
  uint8_t storage[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {CaptureParams::headerMeta(&builder)};
  pw_stream_update_params(self->m_stream.get(), params, 1);
}

void PipeWireConsumer::onProcess(void* data) {
  auto* self = static_cast<PipeWireConsumer*>(data);
  // One wake-up may stand for several queued buffers, so it dequeues until none is left.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream.get())) {
    Frame frame;
    const spa_buffer* spaBuffer = buffer->buffer;
    if (self->m_options.keepFrames > 0 && spaBuffer->n_datas > 0 && spaBuffer->datas[0].data != nullptr) {
      const spa_data& memory = spaBuffer->datas[0];
      // Offset and size come from the producer, so both are clamped to the mapped memory. With
      // maxsize 1000, offset 900 and size 300, the copy takes 100 bytes; because offset is limited
      // first, the subtraction cannot wrap below zero.
      const uint32_t offset = std::min(memory.chunk->offset, memory.maxsize);
      const uint32_t size = std::min(memory.chunk->size, memory.maxsize - offset);
      const auto* bytes = static_cast<const uint8_t*>(memory.data) + offset;
      frame.bytes.assign(bytes, bytes + size);
      frame.stride = memory.chunk->stride;
    }
    uint64_t sum = 0;
    if (self->m_readFrames && spaBuffer->n_datas > 0 && spaBuffer->datas[0].data != nullptr) {
      const spa_data& memory = spaBuffer->datas[0];
      const uint32_t offset = std::min(memory.chunk->offset, memory.maxsize);
      const uint32_t size = std::min(memory.chunk->size, memory.maxsize - offset);
      const auto* bytes = static_cast<const uint8_t*>(memory.data) + offset;
      // Stops before a word would cross the chunk's end: with 20 bytes it reads at 0 and 8. The
      // memcpy allows for an offset that is not aligned to 8.
      for (uint32_t at = 0; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof(word));
        sum += word;
      }
    }
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr) {
      frame.sequence = header->seq;
    }
    {
      // Taken only after the copying and summing, so getters are not blocked while a large picture
      // is read.
      std::lock_guard<std::mutex> guard(self->m_mutex);
      ++self->m_count;
      self->m_readSum += sum;
      if (header != nullptr) {
        // Only a forward jump counts: after 5, an 8 adds 8 - 5 - 1 = 2. The first header just sets
        // the reference, and a repeated or lower number adds nothing but becomes the new
        // reference.
        if (self->m_lastSequence && header->seq > *self->m_lastSequence + 1) {
          self->m_missed += header->seq - *self->m_lastSequence - 1;
        }
        self->m_lastSequence = header->seq;
      }
      if (self->m_options.keepFrames > 0) {
        self->m_frames.push_back(std::move(frame));
        while (self->m_frames.size() > self->m_options.keepFrames) {
          self->m_frames.pop_front();
        }
      }
    }
    self->m_arrived.notify_all();
    if (!self->m_options.holdBuffers) {
      pw_stream_queue_buffer(self->m_stream.get(), buffer);
    }
  }
}

// The count runs from the connection, not from this call: after 10 frames, waiting for 10 returns
// at once. To wait for new ones, pass frameCount() plus the number wanted.
bool PipeWireConsumer::waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] { return m_count >= count; });
}

uint64_t PipeWireConsumer::frameCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_count;
}

std::optional<PipeWireConsumer::Frame> PipeWireConsumer::lastFrame() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_frames.empty()) {
    return std::nullopt;
  }
  return m_frames.back();
}

std::vector<PipeWireConsumer::Frame> PipeWireConsumer::frames() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return {m_frames.begin(), m_frames.end()};
}

uint64_t PipeWireConsumer::missedSequences() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_missed;
}

bool PipeWireConsumer::negotiated() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_negotiated;
}

size_t PipeWireConsumer::buffers() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_buffers;
}

void PipeWireConsumer::setActive(bool active) {
  vcam::ThreadLoopLock lock(m_loop.get());
  pw_stream_set_active(m_stream.get(), active);
}

// Call it from a thread other than the loop's: the wait gives up the loop lock so that onCoreDone
// can run there and signal.
bool PipeWireConsumer::sync(std::chrono::milliseconds timeout) {
  vcam::ThreadLoopLock lock(m_loop.get());
  const int seq = pw_core_sync(m_core.get(), PW_ID_CORE, 0);
  timespec deadline{};
  pw_thread_loop_get_time(m_loop.get(), &deadline,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
  // Other signals can wake the wait early, so the number is compared again; the deadline is
  // absolute and does not move.
  while (m_doneSeq < seq) {
    if (pw_thread_loop_timed_wait_full(m_loop.get(), &deadline) != 0) {
      return m_doneSeq >= seq;
    }
  }
  return true;
}

void PipeWireConsumer::onAddBuffer(void* data, pw_buffer* /*buffer*/) {
  auto* self = static_cast<PipeWireConsumer*>(data);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  ++self->m_buffers;
}

void PipeWireConsumer::onRemoveBuffer(void* data, pw_buffer* /*buffer*/) {
  auto* self = static_cast<PipeWireConsumer*>(data);
  std::lock_guard<std::mutex> guard(self->m_mutex);
  --self->m_buffers;
}

void PipeWireConsumer::onCoreDone(void* data, uint32_t id, int seq) {
  auto* self = static_cast<PipeWireConsumer*>(data);
  if (id == PW_ID_CORE) {
    self->m_doneSeq = seq;
    // False means the loop thread does not wait for the woken thread to acknowledge.
    pw_thread_loop_signal(self->m_loop.get(), false);
  }
}
