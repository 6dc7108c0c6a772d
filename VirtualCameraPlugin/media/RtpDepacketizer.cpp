/*
 * Rebuilds H.264 or H.265 access units from RTP packets. push checks and strips the RTP framing
 * and passes the payload to takeH264 or takeH265, which add whole NAL units, split aggregates or
 * grow a fragmented one inside m_unit; finish moves the result to m_ready, where pop finds it.
 * Packets are used in the order they are pushed and are not sorted: the sequence number only tells
 * whether a fragment directly follows the packet before it.
 */
#include "RtpDepacketizer.h"

#include <utility>

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr size_t kRtpHeader = 12;

// H.264 NAL unit types of the payload format.
constexpr uint8_t kH264StapA = 24;
constexpr uint8_t kH264FuA = 28;
// H.265 NAL unit types of the payload format.
constexpr uint8_t kH265Aggregation = 48;
constexpr uint8_t kH265Fragment = 49;

uint16_t read16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }
uint32_t read32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

}  // namespace

RtpDepacketizer::RtpDepacketizer(SdpStreamDescription::Codec codec, uint8_t payloadType)
    : m_codec(codec), m_payloadType(payloadType) {}

std::optional<RtpDepacketizer::AccessUnit> RtpDepacketizer::pop() {
  if (m_ready.empty()) {
    return std::nullopt;
  }
  AccessUnit unit = std::move(m_ready.front());
  m_ready.pop_front();
  return unit;
}

void RtpDepacketizer::push(const uint8_t* data, size_t size) {
  // The top two bits hold the RTP version, which must be 2. The second byte carries the marker in
  // its high bit and the payload type in the other seven.
  if (data == nullptr || size < kRtpHeader || (data[0] >> 6) != 2 || (data[1] & 0x7F) != m_payloadType) {
    return;
  }
  // The low four bits count contributing sources of 4 bytes each: with two of them the payload
  // starts at 12 + 8 = 20 or later.
  size_t begin = kRtpHeader + size_t{4} * (data[0] & 0x0FU);
  if ((data[0] & 0x10) != 0) {  // header extension: 4 bytes, then its length in 32-bit words
    if (size < begin + 4) {
      return;
    }
    begin += 4 + size_t{4} * read16(data + begin + 2);
  }
  size_t end = size;
  if ((data[0] & 0x20) != 0) {  // padding: its length in the last byte
    const size_t padding = data[size - 1];
    if (padding == 0 || padding > end) {
      return;
    }
    end -= padding;
  }
  // This also catches an extension length or a padding count that runs over the payload, so the
  // codec steps below get at least one byte.
  if (begin >= end) {
    return;
  }
  const bool marker = (data[1] & 0x80) != 0;
  const uint16_t sequence = read16(data + 2);
  const uint32_t timestamp = read32(data + 4);
  const uint32_t ssrc = read32(data + 8);

  if (m_haveSequence && ssrc != m_ssrc) {
    // A new source (the phone restarted its encoder): what was under way cannot be completed.
    m_unit = AccessUnit{};
    m_open = false;
    m_oversize = false;
    m_fragmentStart.reset();
    m_haveSequence = false;
  }
  // The first packet of a source counts as not contiguous, which does no harm to a fragment start,
  // as takeFragment asks for contiguity only in later fragments.
  const bool contiguous = m_haveSequence && sequence == m_nextSequence;
  m_ssrc = ssrc;
  m_haveSequence = true;
  m_nextSequence = static_cast<uint16_t>(sequence + 1);

  if (m_open && timestamp != m_timestamp) {
    finish();  // the sender left the previous unit unmarked, or its marked packet was lost
  }
  if (!m_open) {
    startUnit(timestamp);
  }
  if (m_codec == SdpStreamDescription::Codec::H264) {
    takeH264(data + begin, end - begin, contiguous);
  } else {
    takeH265(data + begin, end - begin, contiguous);
  }
  // The fragment offset points into the bytes just cleared, so it must go too. While m_oversize is
  // set, appendNal adds nothing, and the flag holds until the unit is finished.
  if (m_unit.bytes.size() > kMaxAccessUnit) {
    m_oversize = true;
    m_unit.bytes.clear();
    m_fragmentStart.reset();
  }
  if (marker) {
    finish();
  }
}

void RtpDepacketizer::startUnit(uint32_t timestamp) {
  if (m_haveTimestamp) {
    // The difference is taken modulo 2^32 and read as signed, so a wrap counts forwards: from
    // 4294967000 to 704 it is 1000. A small step back comes out negative.
    m_unwrapped += static_cast<int32_t>(timestamp - m_timestamp);
  } else {
    m_unwrapped = timestamp;
    m_haveTimestamp = true;
  }
  m_timestamp = timestamp;
  m_unit = AccessUnit{};
  m_unit.timestamp = m_unwrapped;
  m_open = true;
  m_oversize = false;
}

void RtpDepacketizer::finish() {
  dropOpenFragment();  // its last fragment never came
  // A unit whose only NAL unit lost a fragment is empty by now and is not queued.
  if (!m_oversize && !m_unit.bytes.empty()) {
    m_ready.push_back(std::move(m_unit));
  }
  m_unit = AccessUnit{};
  m_open = false;
  m_oversize = false;
}

// Cuts the unit back to where the unfinished NAL unit began, start code included, and keeps the
// complete NAL units before it.
void RtpDepacketizer::dropOpenFragment() {
  if (m_fragmentStart) {
    // Another NAL unit began before the fragmented one ended.
    m_unit.bytes.resize(*m_fragmentStart);
    m_fragmentStart.reset();
  }
}

// The header comes apart from the body because takeFragment's callers rebuild it in a local array,
// away from the payload.
void RtpDepacketizer::appendNal(const uint8_t* header, size_t headerSize, const uint8_t* body, size_t bodySize) {
  if (m_oversize) {
    return;
  }
  std::vector<uint8_t>& bytes = m_unit.bytes;
  bytes.insert(bytes.end(), std::begin(kStartCode), std::end(kStartCode));
  bytes.insert(bytes.end(), header, header + headerSize);
  bytes.insert(bytes.end(), body, body + bodySize);
  noteKey(header);
}

// The flag is only ever raised within a unit, so one matching NAL unit is enough. In H.264 a
// sequence parameter set (7) counts as well as an IDR slice (5); in H.265 it is types 16 to 21,
// the VPS (32) and the SPS (33).
void RtpDepacketizer::noteKey(const uint8_t* nal) {
  if (m_codec == SdpStreamDescription::Codec::H264) {
    const uint8_t type = nal[0] & 0x1F;
    m_unit.key = m_unit.key || type == 5 || type == 7;
  } else {
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    m_unit.key = m_unit.key || (type >= 16 && type <= 21) || type == 32 || type == 33;
  }
}

// Aggregation packets: 16-bit sizes, each followed by that many bytes of a NAL unit.
void RtpDepacketizer::takeAggregate(const uint8_t* units, size_t size) {
  dropOpenFragment();
  const size_t headerSize = m_codec == SdpStreamDescription::Codec::H264 ? 1 : 2;
  while (size >= 2) {
    const size_t unitSize = read16(units);
    // A size below the header's would make unitSize - headerSize wrap to a huge length. NAL units
    // already added from this packet stay.
    if (unitSize < headerSize || unitSize > size - 2) {
      return;  // the rest does not fit: drop it
    }
    appendNal(units + 2, headerSize, units + 2 + headerSize, unitSize - headerSize);
    units += 2 + unitSize;
    size -= 2 + unitSize;
  }
}

void RtpDepacketizer::takeFragment(const uint8_t* header, size_t headerSize, const uint8_t* body, size_t bodySize,
                                   bool start, bool end, bool contiguous) {
  if (start) {
    dropOpenFragment();
    if (m_oversize) {
      return;
    }
    // Taken before the start code is added, so that a later cut removes the start code as well.
    m_fragmentStart = m_unit.bytes.size();
    appendNal(header, headerSize, body, bodySize);
  } else if (m_fragmentStart) {
    if (!contiguous) {
      // A fragment in between was lost: the NAL unit cannot be rebuilt.
      m_unit.bytes.resize(*m_fragmentStart);
      m_fragmentStart.reset();
      return;
    }
    // Later fragments bring only body bytes; the first one supplied the start code and the NAL
    // header.
    m_unit.bytes.insert(m_unit.bytes.end(), body, body + bodySize);
  } else {
    return;  // a fragment whose start we never saw
  }
  if (end) {
    m_fragmentStart.reset();
  }
}

void RtpDepacketizer::takeH264(const uint8_t* payload, size_t size, bool contiguous) {
  const uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    dropOpenFragment();
    appendNal(payload, 1, payload + 1, size - 1);
  } else if (type == kH264StapA) {
    takeAggregate(payload + 1, size - 1);
  } else if (type == kH264FuA && size > 2) {
    // The NAL header is put together from the top three bits of the first byte and the type in the
    // second: 0x7C and 0x85 give 0x60 | 0x05 = 0x65, an IDR slice, and the 0x80 in 0x85 marks the
    // first fragment.
    const uint8_t header = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
    takeFragment(&header, 1, payload + 2, size - 2, (payload[1] & 0x80) != 0, (payload[1] & 0x40) != 0, contiguous);
  }
}

void RtpDepacketizer::takeH265(const uint8_t* payload, size_t size, bool contiguous) {
  if (size < 2) {
    return;
  }
  const uint8_t type = (payload[0] >> 1) & 0x3F;
  if (type < kH265Aggregation) {
    dropOpenFragment();
    appendNal(payload, 2, payload + 2, size - 2);
  } else if (type == kH265Aggregation) {
    takeAggregate(payload + 2, size - 2);
  } else if (type == kH265Fragment && size > 3) {
    // The type sits in bits 1 to 6 of the first header byte, so the fragment's type is shifted
    // into that place: 0x62 0x01 0x93 carries type 19 and gives 0x26 0x01. The second header byte
    // is taken over as it is.
    const uint8_t header[2] = {static_cast<uint8_t>((payload[0] & 0x81) | ((payload[2] & 0x3F) << 1)), payload[1]};
    takeFragment(header, 2, payload + 3, size - 3, (payload[2] & 0x80) != 0, (payload[2] & 0x40) != 0, contiguous);
  }
}
