// The MfH264Decoder record through libavcodec against OpenH264's own decode call on the same clip (what
// the wrapper adds: libavcodec's packet and frame handling and the copy into the frame), and against libavcodec's own
// H.264 decoder on one thread. The clip is what a phone sends: 720p Main profile without B-frames; each iteration
// decodes all of it with a fresh decoder.
#include "MfH264Dec.h"

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "platform/mft/OpenH264Library.h"
#include "platform/mft/OpenH264Provider.h"
#include "platform/mft/OpenH264Transform.h"
#include "support/H264TestClip.h"

namespace {

constexpr H264TestClip::Spec kClipSpec{1280, 720, 60, 0, "main", 0};

const H264TestClip& clip() {
  static const H264TestClip encoded = H264TestClip::encode(kClipSpec);
  return encoded;
}

// The clip's access units as reference-counted packets, made once: sending one then only takes a
// reference, as it does for packets read from a stream.
const std::vector<AvPacketPtr>& packets() {
  static const std::vector<AvPacketPtr> made = [] {
    std::vector<AvPacketPtr> result;
    for (const H264TestClip::Packet& source : clip().packets) {
      AvPacketPtr packet(av_packet_alloc());
      if (!packet || av_new_packet(packet.get(), static_cast<int>(source.bytes.size())) < 0) {
        return std::vector<AvPacketPtr>{};
      }
      std::copy(source.bytes.begin(), source.bytes.end(), packet->data);
      packet->pts = source.pts;
      packet->dts = source.dts;
      result.push_back(std::move(packet));
    }
    return result;
  }();
  return made;
}

// Decodes the whole clip with a fresh single-threaded context; the number of frames, or -1.
int decodeWithLibavcodec(const AVCodec* codec) {
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  AvFramePtr frame(av_frame_alloc());
  if (!context || !frame) {
    return -1;
  }
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    return -1;
  }
  int frames = 0;
  auto receiveAll = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      benchmark::DoNotOptimize(frame->data[0]);
      ++frames;
      av_frame_unref(frame.get());
    }
  };
  for (const AvPacketPtr& packet : packets()) {
    if (avcodec_send_packet(context.get(), packet.get()) < 0) {
      return -1;
    }
    receiveAll();
  }
  avcodec_send_packet(context.get(), nullptr);
  receiveAll();
  return frames;
}

// Decodes the whole clip with a fresh OpenH264 decoder set up and called as the transform does it (its
// settings, the low-latency call, the end-of-stream call and flush at the end); the number of pictures,
// or -1.
int decodeWithOpenH264(const platform::mft::OpenH264Library& library) {
  ISVCDecoder* decoder = nullptr;
  if (library.createDecoder()(&decoder) != 0 || decoder == nullptr) {
    return -1;
  }
  std::unique_ptr<ISVCDecoder, platform::mft::OpenH264Library::DestroyDecoderFunction> owner(decoder,
                                                                                             library.destroyDecoder());
  if (!platform::mft::OpenH264Transform::initializeDecoder(decoder)) {
    return -1;
  }
  int pictures = 0;
  auto count = [&pictures](unsigned char* const* planes, const SBufferInfo& info) {
    if (info.iBufferStatus == 1) {
      benchmark::DoNotOptimize(planes[0]);
      ++pictures;
    }
  };
  for (const H264TestClip::Packet& packet : clip().packets) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    info.uiInBsTimeStamp = static_cast<unsigned long long>(packet.pts);
    decoder->DecodeFrameNoDelay(packet.bytes.data(), static_cast<int>(packet.bytes.size()), planes, &info);
    count(planes, info);
  }
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  decoder->DecodeFrame2(nullptr, 0, planes, &info);
  count(planes, info);
  info = SBufferInfo{};
  decoder->FlushFrame(planes, &info);
  count(planes, info);
  decoder->Uninitialize();
  return pictures;
}

// Runs one whole-clip decode per iteration and checks that it gave every frame.
template <typename Decode>
void runClip(benchmark::State& state, Decode decode) {
  if (packets().empty()) {
    state.SkipWithError("libx264 could not make the clip");
    return;
  }
  for (auto _ : state) {
    if (decode() != clip().frames) {
      state.SkipWithError("the decoder did not give every frame");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * clip().frames);
}

void BM_MfH264Dec(benchmark::State& state) {
  const AVCodec* codec = MfH264Dec::codec();
  if (codec == nullptr) {
    state.SkipWithError("the decoder record does not open");
    return;
  }
  runClip(state, [codec] { return decodeWithLibavcodec(codec); });
}

void BM_OpenH264(benchmark::State& state) {
  std::string reason;
  std::shared_ptr<platform::mft::OpenH264Library> library =
      platform::mft::OpenH264Library::open(platform::mft::OpenH264Provider::kDefaultLibrary, &reason);
  if (!library) {
    state.SkipWithError(reason.c_str());
    return;
  }
  runClip(state, [&library] { return decodeWithOpenH264(*library); });
}

void BM_Libavcodec(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    state.SkipWithError("no H.264 decoder in libavcodec");
    return;
  }
  runClip(state, [codec] { return decodeWithLibavcodec(codec); });
}

BENCHMARK(BM_MfH264Dec)->Name("BM_MfH264Dec/main_1280x720")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenH264)->Name("BM_OpenH264/main_1280x720")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavcodec)->Name("BM_Libavcodec/main_1280x720")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return runBenchmarksWithRatios(argc, argv,
                                 {{"BM_MfH264Dec", "BM_OpenH264", "MfH264Dec/OpenH264"},
                                  {"BM_MfH264Dec", "BM_Libavcodec", "MfH264Dec/libavcodec-h264-1-thread"}});
}
