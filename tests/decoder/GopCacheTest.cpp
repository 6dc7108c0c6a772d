// The kept GOP: from a key frame on, within its bounds of bytes and time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "media/GopCache.h"

using namespace std::chrono_literals;

namespace {

struct Arrival {
  char name;  // 'K' a key frame, 'P' any other; the packet's first byte, to tell them apart
  size_t size;
  std::chrono::milliseconds at;
};

// Feeds the arrivals in turn and reads back what a consumer who came after the last would get.
std::string keptAfter(const std::vector<Arrival>& arrivals) {
  GopCache cache;
  const platform::Clock::time_point start{};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    AVPacket* packet = av_packet_alloc();
    EXPECT_EQ(av_new_packet(packet, static_cast<int>(arrivals[i].size)), 0);
    packet->data[0] = static_cast<uint8_t>('a' + i);
    packet->flags = arrivals[i].name == 'K' ? AV_PKT_FLAG_KEY : 0;
    cache.keep(*packet, start + arrivals[i].at);
    av_packet_free(&packet);  // the cache holds its own reference
  }
  const size_t bytes = cache.bytes();
  std::string kept;
  size_t total = 0;
  for (const GopCache::PacketPtr& packet : cache.take()) {
    kept += static_cast<char>(packet->data[0]);
    total += static_cast<size_t>(packet->size);
  }
  EXPECT_EQ(total, bytes);
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.bytes(), 0u);
  return kept;
}

TEST(GopCache, KeepsFromTheLastKeyFrameWithinItsBounds) {
  constexpr size_t kSmall = 1000;
  const struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::string kept;  // the arrivals kept, by position: a for the first
  } cases[] = {
      {"nothing before a key frame", {{'P', kSmall, 0ms}, {'P', kSmall, 30ms}}, ""},
      {"a key frame and what follows", {{'P', kSmall, 0ms}, {'K', kSmall, 30ms}, {'P', kSmall, 60ms}}, "bc"},
      {"a new key frame starts over", {{'K', kSmall, 0ms}, {'P', kSmall, 30ms}, {'K', kSmall, 60ms}}, "c"},
      {"the time bound is kept to the millisecond", {{'K', kSmall, 0ms}, {'P', kSmall, GopCache::kMaxSpan}}, "ab"},
      {"past the time bound it waits for the next key frame",
       {{'K', kSmall, 0ms}, {'P', kSmall, GopCache::kMaxSpan + 1ms}, {'P', kSmall, GopCache::kMaxSpan + 30ms}},
       ""},
      {"the byte bound is kept to the byte", {{'K', GopCache::kMaxBytes - kSmall, 0ms}, {'P', kSmall, 30ms}}, "ab"},
      {"past the byte bound it waits for the next key frame",
       {{'K', GopCache::kMaxBytes - kSmall, 0ms},
        {'P', kSmall + 1, 30ms},
        {'P', kSmall, 60ms},
        {'K', kSmall, 90ms},
        {'P', kSmall, 120ms}},
       "de"},
      {"a key frame larger than the bound is not kept", {{'K', GopCache::kMaxBytes + 1, 0ms}, {'P', kSmall, 30ms}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keptAfter(c.arrivals), c.kept);
  }
}

}  // namespace
