#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/sys/Clock.h"

struct AVPacket;

// The stream's packets since its last key frame, kept while nobody takes pictures, so that a consumer who
// arrives gets the current picture from them at once instead of waiting for the next key frame.
// Bounded by bytes and by time: a key frame further back than kMaxSpan (by the clock that stamps the
// packets), or more than kMaxBytes of packets, empties the cache until the next key frame; a consumer who
// arrives then waits for that key frame as before. Used by one thread.
class GopCache {
 public:
  struct PacketFreer {
    void operator()(AVPacket* packet) const;
  };
  using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

  // A phone's GOP is one or two seconds; 8 MiB holds two seconds of a 30 Mbit/s stream.
  static constexpr size_t kMaxBytes = size_t{8} << 20;
  static constexpr std::chrono::milliseconds kMaxSpan{2000};

  // Keeps a reference to `packet`, which arrived at `now`: a key frame starts the cache anew, any other
  // packet joins only a cache that began with a key frame.
  void keep(const AVPacket& packet, platform::Clock::time_point now);
  // The kept packets in decoding order; the cache is empty afterwards.
  std::vector<PacketPtr> take();
  void clear();

  bool empty() const { return m_packets.empty(); }
  size_t bytes() const { return m_bytes; }

 private:
  std::vector<PacketPtr> m_packets;
  size_t m_bytes = 0;
  platform::Clock::time_point m_keyFrameTime{};
};
