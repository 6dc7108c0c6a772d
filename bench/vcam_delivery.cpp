// Delivery of a 1080p YUYV picture to the virtual camera (through the plug-in's client, into a PipeWire
// buffer that a consumer streams and reads) against memcpy of the same picture. Starts a private PipeWire
// daemon and an in-process consumer; prints the ratio delivery / memcpy at the end (goal: at most 1.2),
// for packed bytes and for a decoded frame written into the buffer the camera lends.
//
// Two baselines. BM_Memcpy copies into one destination that stays in the cache, against a camera whose
// consumer does not look at the pictures (the figure this benchmark always printed). BM_MemcpyPool copies
// the same bytes into what the camera writes: as many shared-memory buffers of the same size as the
// camera's pool, one after the other, each read whole by a consumer thread before it is written again,
// against the camera with a consumer that reads every picture whole (the *Read runs). The BM_*Pool copies
// beside it compare forms of the copy on that destination.
#include <benchmark/benchmark.h>
#include <spa/param/video/raw.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraDevice.h"
#include "RatioReporter.h"
#include "media/FramePictureWriter.h"
#include "platform/vcam/ConsumerCopy.h"
#include "support/PipeWireConsumer.h"
#include "support/PipeWireDaemon.h"
#include "support/PipeWireLinker.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kPictureSize = size_t{kWidth} * kHeight * 2;
// The camera's buffers for one consumer (the count it offers PipeWire).
constexpr size_t kPoolCount = 4;
constexpr auto kWait = std::chrono::seconds(10);

std::vector<uint8_t> makePicture() {
  std::vector<uint8_t> picture(kPictureSize);
  for (size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<uint8_t>(i * 7 + i / 3840);
  }
  return picture;
}

// The camera with a consumer streaming 1080p YUY2 from it, for the life of the program.
struct StreamingCamera {
  std::unique_ptr<PipeWireDaemon> daemon;
  std::unique_ptr<PipeWireLinker> linker;
  std::unique_ptr<CameraDevice> camera;
  std::unique_ptr<PipeWireConsumer> consumer;
  std::string error;

  bool start() {
    daemon = PipeWireDaemon::start(&error);
    if (!daemon || !(linker = PipeWireLinker::connect(&error))) {
      return false;
    }
    camera = CameraDevice::create();
    if (!camera) {
      error = "no virtual camera";
      return false;
    }
    PipeWireConsumer::Options options;
    options.nodeName = "bench-consumer";
    options.format = SPA_VIDEO_FORMAT_YUY2;
    options.width = kWidth;
    options.height = kHeight;
    options.keepFrames = 0;
    consumer = PipeWireConsumer::connect(options, &error);
    if (!consumer || !linker->link("vcam-virtual-camera", options.nodeName, kWait, &error)) {
      return false;
    }
    // Streaming once the camera sends its first (placeholder) picture.
    if (!consumer->waitForFrames(1, kWait)) {
      error = "the consumer received nothing";
      return false;
    }
    CameraAcceptableData acceptable;
    if (camera->getAcceptableData(&acceptable) < 0 || acceptable.width != kWidth || acceptable.height != kHeight) {
      error = "the camera did not agree on 1080p";
      return false;
    }
    return true;
  }

  static StreamingCamera& instance() {
    static StreamingCamera camera;
    return camera;
  }
};

// `lent`: the decoder's way, a frame written straight into the buffer the camera lends; otherwise the
// packed bytes of property 3. `read`: the consumer reads every picture whole, as an application does.
void cameraDelivery(benchmark::State& state, bool lent, bool read) {
  StreamingCamera& stream = StreamingCamera::instance();
  if (!stream.camera) {
    state.SkipWithError(stream.error.c_str());
    return;
  }
  stream.consumer->setReadFrames(read);
  std::vector<uint8_t> picture = makePicture();
  AVFrame frame{};
  frame.format = AV_PIX_FMT_YUYV422;
  frame.width = static_cast<int>(kWidth);
  frame.height = static_cast<int>(kHeight);
  frame.data[0] = picture.data();
  frame.linesize[0] = static_cast<int>(kWidth * 2);
  FramePictureWriter writer(frame);
  uint64_t dropped = 0;
  for ([[maybe_unused]] auto _ : state) {
    const uint64_t expected = stream.consumer->frameCount() + 1;
    const int32_t result = lent ? stream.camera->deliverPicture(writer)
                                : stream.camera->deliverFrame(picture.data(), static_cast<uint32_t>(picture.size()));
    state.PauseTiming();
    if (result == platform::vcam::kBusy) {
      ++dropped;
    } else if (result != platform::vcam::kOk) {
      state.SkipWithError("delivery failed");
      break;
    } else if (!stream.consumer->waitForFrames(expected, kWait)) {
      // Waiting here (untimed) keeps the writer from outrunning the consumer: every timed write copies.
      state.SkipWithError("the consumer stopped receiving");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureSize));
}

void BM_CameraDelivery(benchmark::State& state) { cameraDelivery(state, false, false); }
void BM_CameraDeliveryLent(benchmark::State& state) { cameraDelivery(state, true, false); }
void BM_CameraDeliveryRead(benchmark::State& state) { cameraDelivery(state, false, true); }
void BM_CameraDeliveryLentRead(benchmark::State& state) { cameraDelivery(state, true, true); }

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> picture = makePicture();
  std::vector<uint8_t> destination(kPictureSize);
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(destination.data(), picture.data(), picture.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureSize));
}

// kPoolCount buffers of one picture in shared memory (as PipeWire's are), written in turn; a consumer
// thread reads each written buffer whole before the writer goes on, as the camera's consumer does.
class ConsumedPool {
 public:
  ConsumedPool() {
    const int fd = memfd_create("bench-pool", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kPoolCount * kPictureSize)) != 0) {
      if (fd >= 0) {
        close(fd);
      }
      return;
    }
    void* memory = mmap(nullptr, kPoolCount * kPictureSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory != MAP_FAILED) {
      m_memory = static_cast<uint8_t*>(memory);
      std::memset(m_memory, 0, kPoolCount * kPictureSize);
      m_reader = std::thread([this] { read(); });
    }
  }
  ~ConsumedPool() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_reader.joinable()) {
      m_reader.join();
    }
    if (m_memory != nullptr) {
      munmap(m_memory, kPoolCount * kPictureSize);
    }
  }
  ConsumedPool(const ConsumedPool&) = delete;
  ConsumedPool& operator=(const ConsumedPool&) = delete;

  bool ready() const { return m_memory != nullptr; }
  uint8_t* next() { return m_memory + (m_written % kPoolCount) * kPictureSize; }
  // Hands the buffer just written to the consumer and waits until it has read it.
  void consume() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_written;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_read == m_written; });
  }

 private:
  void read() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || m_read != m_written; });
      if (m_stop) {
        return;
      }
      const uint8_t* buffer = m_memory + (m_read % kPoolCount) * kPictureSize;
      lock.unlock();
      uint64_t sum = 0;
      for (size_t at = 0; at < kPictureSize; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, buffer + at, sizeof(word));
        sum += word;
      }
      benchmark::DoNotOptimize(sum);
      lock.lock();
      ++m_read;
      m_changed.notify_all();
    }
  }

  uint8_t* m_memory = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_written = 0;
  uint64_t m_read = 0;
  bool m_stop = false;
  std::thread m_reader;
};

#if defined(__x86_64__)
// Plain 16-byte stores, no streaming: what a copy is without glibc's size-dependent choices.
void plainCopySse2(uint8_t* destination, const uint8_t* source, size_t size) {
  size_t done = 0;
  for (; done + 64 <= size; done += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(source + done);
    auto* to = reinterpret_cast<__m128i*>(destination + done);
    _mm_storeu_si128(to, _mm_loadu_si128(from));
    _mm_storeu_si128(to + 1, _mm_loadu_si128(from + 1));
    _mm_storeu_si128(to + 2, _mm_loadu_si128(from + 2));
    _mm_storeu_si128(to + 3, _mm_loadu_si128(from + 3));
  }
  std::memcpy(destination + done, source + done, size - done);
}
#endif

template <typename Copy>
void poolCopy(benchmark::State& state, Copy copy) {
  const std::vector<uint8_t> picture = makePicture();
  ConsumedPool pool;
  if (!pool.ready()) {
    state.SkipWithError("no shared memory");
    return;
  }
  for ([[maybe_unused]] auto _ : state) {
    uint8_t* destination = pool.next();
    copy(destination, picture.data(), picture.size());
    benchmark::DoNotOptimize(destination);
    benchmark::ClobberMemory();
    state.PauseTiming();
    pool.consume();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureSize));
}

void BM_MemcpyPool(benchmark::State& state) {
  poolCopy(state, [](uint8_t* to, const uint8_t* from, size_t size) { std::memcpy(to, from, size); });
}
void BM_StreamCopyPool(benchmark::State& state) { poolCopy(state, platform::vcam::copyForConsumer); }
#if defined(__x86_64__)
void BM_StreamCopySse2Pool(benchmark::State& state) {
  poolCopy(state, [](uint8_t* to, const uint8_t* from, size_t size) {
    platform::vcam::streamCopy(to, from, size, platform::vcam::StreamStores::Sse2);
  });
}
void BM_PlainCopyPool(benchmark::State& state) { poolCopy(state, plainCopySse2); }
#endif

#define DELIVERY_BENCHMARK(function, name) \
  BENCHMARK(function)->Name(name "/yuyv_1920x1080")->Unit(benchmark::kMicrosecond)->UseRealTime()

DELIVERY_BENCHMARK(BM_CameraDelivery, "BM_CameraDelivery");
DELIVERY_BENCHMARK(BM_CameraDeliveryLent, "BM_CameraDeliveryLent");
DELIVERY_BENCHMARK(BM_CameraDeliveryRead, "BM_CameraDeliveryRead");
DELIVERY_BENCHMARK(BM_CameraDeliveryLentRead, "BM_CameraDeliveryLentRead");
DELIVERY_BENCHMARK(BM_Memcpy, "BM_Memcpy");
DELIVERY_BENCHMARK(BM_MemcpyPool, "BM_MemcpyPool");
DELIVERY_BENCHMARK(BM_StreamCopyPool, "BM_StreamCopyPool");
#if defined(__x86_64__)
DELIVERY_BENCHMARK(BM_StreamCopySse2Pool, "BM_StreamCopySse2Pool");
DELIVERY_BENCHMARK(BM_PlainCopyPool, "BM_PlainCopyPool");
#endif

}  // namespace

int main(int argc, char** argv) {
  StreamingCamera& stream = StreamingCamera::instance();
  if (!stream.start()) {
    std::fprintf(stderr, "bench_vcam_delivery: %s\n", stream.error.c_str());
    stream.camera.reset();
  }
  const int status = runBenchmarksWithRatios(
      argc, argv,
      {{"BM_CameraDelivery", "BM_Memcpy", "delivery/memcpy"},
       {"BM_CameraDeliveryLent", "BM_Memcpy", "lent delivery/memcpy"},
       {"BM_CameraDeliveryRead", "BM_MemcpyPool", "delivery/memcpy into a consumed pool"},
       {"BM_CameraDeliveryLentRead", "BM_MemcpyPool", "lent delivery/memcpy into a consumed pool"},
       {"BM_StreamCopyPool", "BM_MemcpyPool", "streaming copy/memcpy into a consumed pool"}});
  // Consumer first, then the client, then the daemon: the camera sees its consumer leave while it can.
  stream.consumer.reset();
  stream.camera.reset();
  stream.linker.reset();
  stream.daemon.reset();
  return status;
}
