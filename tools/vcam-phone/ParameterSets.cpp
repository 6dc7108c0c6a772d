/*
 * Finds the codec's parameter sets in an encoded access unit and puts them into a JSON object as
 * base64. fromAccessUnit() lets splitAnnexB() cut the stream at its start codes, then chooses
 * units by the type in their NAL header. For an H.265 SPS it also undoes the byte escaping to read
 * profile, tier and level at fixed offsets.
 */
#include "ParameterSets.h"

#include <cstdint>

#include "vcam-link/Base64.h"

namespace vcamphone {

namespace {

// The payload without emulation-prevention bytes (00 00 03 -> 00 00).
std::string unescapeRbsp(std::string_view nal) {
  std::string out;
  out.reserve(nal.size());
  int zeros = 0;
  for (const char c : nal) {
    // The count starts again after a dropped byte, so 00 00 03 00 00 03 becomes four zeros.
    if (zeros >= 2 && c == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The views point into `stream` and live no longer than its buffer. 00 00 00 01 67 AA 00 00 00 01
// 68 gives 67 AA and 68. Bytes before the first start code are skipped, and without a start code
// the result is empty.
std::vector<std::string_view> ParameterSets::splitAnnexB(std::string_view stream) {
  std::vector<std::string_view> units;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i + 3 <= stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != std::string_view::npos) {
        size_t end = i;
        while (end > start && stream[end - 1] == 0) {
          --end;  // the leading zero of a four-byte start code, or trailing zeros
        }
        units.push_back(stream.substr(start, end - start));
      }
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  if (start != std::string_view::npos && start < stream.size()) {
    units.push_back(stream.substr(start));
  }
  return units;
}

vclink::JsonValue ParameterSets::fromAccessUnit(std::string_view accessUnit, bool h265) {
  vclink::JsonValue sets = vclink::JsonValue::object();
  for (const std::string_view nal : splitAnnexB(accessUnit)) {
    // Two start codes in a row produce an empty unit, which has no header byte to read.
    if (nal.empty()) {
      continue;
    }
    const auto header = static_cast<uint8_t>(nal[0]);
    if (!h265) {
      // H.264 keeps the type in the low five bits: 0x67 gives 7, an SPS.
      const int type = header & 0x1F;
      if (type == 7) {
        sets.set("SPS", vclink::Base64::encode(nal));
      } else if (type == 8) {
        sets.set("PPS", vclink::Base64::encode(nal));
      }
      continue;
    }
    // H.265 keeps the type in the six bits below the top one: 0x42 gives 33, an SPS.
    const int type = (header >> 1) & 0x3F;
    if (type == 32) {
      sets.set("VPS", vclink::Base64::encode(nal));
    } else if (type == 34) {
      sets.set("PPS", vclink::Base64::encode(nal));
    } else if (type == 33) {
      sets.set("SPS", vclink::Base64::encode(nal));
      // After the two-byte NAL header: one byte of ids, then profile_tier_level: space(2) tier(1)
      // profile(5), 32 compatibility flags, 48 constraint flags, then the level.
      const std::string rbsp = unescapeRbsp(nal.substr(2));
      // The level sits at index 1 + 1 + 4 + 6 = 12, hence 13 bytes. A profile byte of 0x21 reads
      // as tier 1, profile 1.
      if (rbsp.size() >= 13) {
        const auto tierProfile = static_cast<uint8_t>(rbsp[1]);
        sets.set("profile", tierProfile & 0x1F);
        sets.set("tier", (tierProfile >> 5) & 0x01);
        sets.set("level", static_cast<int>(static_cast<uint8_t>(rbsp[12])));
      }
    }
  }
  return sets;
}

}  // namespace vcamphone
