#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "SdpStreamDescription.h"

// Turns the RTP packets of one H.264 (single NAL, STAP-A, FU-A) or H.265 (single, AP, FU) stream into
// access units in Annex B form, each NAL unit behind a 4-byte start code. An access unit is complete at
// the packet with the marker bit, so it is handed on as soon as its last packet arrives rather than when
// the next one begins; a sender that never marks still gets its units ended by the next timestamp.
// Packets of another payload type, malformed packets and fragments with a gap before them are dropped;
// complete NAL units of a damaged access unit are kept. Used by one thread.
class RtpDepacketizer {
 public:
  struct AccessUnit {
    std::vector<uint8_t> bytes;
    int64_t timestamp = 0;  // the RTP timestamp, unwrapped
    bool key = false;       // holds an IDR picture (H.264) or an IRAP picture or parameter set (H.265)
  };

  // An access unit larger than this is dropped: no phone picture comes near it.
  static constexpr size_t kMaxAccessUnit = 16U << 20U;

  RtpDepacketizer(SdpStreamDescription::Codec codec, uint8_t payloadType);

  // Takes one RTP packet, header included.
  void push(const uint8_t* data, size_t size);
  // The oldest complete access unit, if any.
  std::optional<AccessUnit> pop();

 private:
  void finish();
  void startUnit(uint32_t timestamp);
  void appendNal(const uint8_t* header, size_t headerSize, const uint8_t* body, size_t bodySize);
  void takeH264(const uint8_t* payload, size_t size, bool contiguous);
  void takeH265(const uint8_t* payload, size_t size, bool contiguous);
  void takeAggregate(const uint8_t* units, size_t size);
  void takeFragment(const uint8_t* header, size_t headerSize, const uint8_t* body, size_t bodySize, bool start,
                    bool end, bool contiguous);
  void noteKey(const uint8_t* nal);
  void dropOpenFragment();

  const SdpStreamDescription::Codec m_codec;
  const uint8_t m_payloadType;
  std::deque<AccessUnit> m_ready;
  AccessUnit m_unit;
  bool m_open = false;  // m_unit has begun
  bool m_oversize = false;
  uint32_t m_timestamp = 0;
  int64_t m_unwrapped = 0;
  bool m_haveTimestamp = false;
  uint32_t m_ssrc = 0;
  bool m_haveSequence = false;
  uint16_t m_nextSequence = 0;
  // Where the NAL unit that a fragmentation unit is building starts in m_unit.bytes; none when no
  // fragmented NAL unit is under way.
  std::optional<size_t> m_fragmentStart;
};
