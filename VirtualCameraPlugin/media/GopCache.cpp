/*
 * Holds references to the packets from one key frame onwards; keep adds to them, take and clear
 * empty the list. The list is either empty or begins with a key frame, and a packet that cannot be
 * kept drops it whole rather than leaving a gap.
 */
#include "GopCache.h"

extern "C" {
#include <libavcodec/packet.h>
}

void GopCache::PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void GopCache::keep(const AVPacket& packet, platform::Clock::time_point now) {
  const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
  if (key) {
    clear();
    m_keyFrameTime = now;
  } else if (m_packets.empty()) {
    return;  // nothing decodes without the key frame before it
  }
  const size_t size = packet.size > 0 ? static_cast<size_t>(packet.size) : 0;
  // A key frame has just reset both the time and the byte count, so it fails here only when it is
  // larger than kMaxBytes by itself.
  if (m_bytes + size > kMaxBytes || now - m_keyFrameTime > kMaxSpan) {
    clear();
    return;
  }
  PacketPtr kept(av_packet_clone(&packet));
  if (!kept) {
    clear();  // a gap would make every later picture wrong
    return;
  }
  m_bytes += size;
  m_packets.push_back(std::move(kept));
}

std::vector<GopCache::PacketPtr> GopCache::take() {
  std::vector<PacketPtr> packets = std::move(m_packets);
  clear();
  return packets;
}

void GopCache::clear() {
  m_packets.clear();
  m_bytes = 0;
}
