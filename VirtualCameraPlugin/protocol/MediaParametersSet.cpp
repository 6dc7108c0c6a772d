/*
 * Fills one codec's parameter set from JSON, chosen by the format bits; the other set stays as
 * constructed.
 */
#include "protocol/MediaParametersSet.h"

#include "json/CJSonObject.h"

std::unique_ptr<MediaParametersSet> MediaParametersSet::fromJson(const CJSonObject& parametersSet,
                                                                 uint32_t mediaFormat) {
  auto sets = std::make_unique<MediaParametersSet>();
  sets->m_mediaFormat = mediaFormat;
  // With both bits set (3) this branch wins. Results of Get are not checked, so callers learn of
  // missing texts from the set's isValid().
  if ((mediaFormat & kFormatH264) != 0) {
    parametersSet.Get("SPS", sets->m_h264.m_sps);
    parametersSet.Get("PPS", sets->m_h264.m_pps);
  } else if ((mediaFormat & kFormatH265) != 0) {
    H265ParametersSet& h265 = sets->m_h265;
    parametersSet.Get("VPS", h265.m_vps);
    parametersSet.Get("SPS", h265.m_sps);
    parametersSet.Get("PPS", h265.m_pps);
    parametersSet.Get("profile", h265.m_profile);
    parametersSet.Get("level", h265.m_level);
    parametersSet.Get("tier", h265.m_tier);
  }
  return sets;
}
