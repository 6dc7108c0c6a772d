/*
 * Writes the receive bitrate into the video lines of an SDP answer by parsing the text, editing
 * its media entries and printing it again. A video line in use gets a bandwidth entry if it has
 * none, and the fmtp attribute of its first format is extended or created with the hints. The
 * input text itself comes back when no limit is given, no video line is in use or the text does
 * not parse.
 */
#include "AnswerHints.h"

#include <algorithm>
#include <cstring>

#include "GstPointers.h"

namespace platform::rtc {

namespace {

constexpr int32_t kStartKbps = 2500;
constexpr int32_t kMinKbps = 1250;

}  // namespace

std::string AnswerHints::apply(const std::string& answer, int32_t bitrate) {
  if (bitrate <= 0) {
    return answer;
  }
  GstSDPMessage* parsed = nullptr;
  if (gst_sdp_message_new_from_text(answer.c_str(), &parsed) != GST_SDP_OK || parsed == nullptr) {
    gst_sdp_message_free(parsed);
    return answer;
  }
  SdpMessagePtr message(parsed);
  const int32_t maxKbps = std::max(bitrate / 1000, 1);
  // Start and minimum are capped by the maximum: 2000000 bit/s gives start 2000, minimum 1250 and
  // maximum 2000, while 1000000 gives 1000 for all three.
  const std::string hints = "x-google-start-bitrate=" + std::to_string(std::min(kStartKbps, maxKbps)) +
                            ";x-google-min-bitrate=" + std::to_string(std::min(kMinKbps, maxKbps)) +
                            ";x-google-max-bitrate=" + std::to_string(maxKbps);
  bool changed = false;
  const guint medias = gst_sdp_message_medias_len(message.get());
  for (guint m = 0; m < medias; ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message.get(), m));
    if (media->media == nullptr || std::strcmp(media->media, "video") != 0 || media->port == 0 ||
        gst_sdp_media_formats_len(media) == 0) {
      continue;
    }
    changed = true;
    if (gst_sdp_media_bandwidths_len(media) == 0) {
      gst_sdp_media_add_bandwidth(media, "AS", static_cast<guint>(maxKbps));
    }
    const std::string pt = gst_sdp_media_get_format(media, 0);
    bool found = false;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media) && !found; ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      // The space after the number keeps payload type 9 from matching a line about 96.
      if (attribute->key == nullptr || attribute->value == nullptr || std::strcmp(attribute->key, "fmtp") != 0 ||
          std::strncmp(attribute->value, pt.c_str(), pt.size()) != 0 || attribute->value[pt.size()] != ' ') {
        continue;
      }
      found = true;
      if (std::strstr(attribute->value, "x-google-") != nullptr) {
        break;
      }
      GstSDPAttribute replacement;
      std::string value = attribute->value;
      value.append(";").append(hints);
      gst_sdp_attribute_set(&replacement, "fmtp", value.c_str());
      // The media takes over the strings of the replacement, so they are not freed here.
      gst_sdp_media_replace_attribute(media, a, &replacement);
    }
    if (!found) {
      std::string value = pt;
      value.append(" ").append(hints);
      gst_sdp_media_add_attribute(media, "fmtp", value.c_str());
    }
  }
  if (!changed) {
    return answer;  // not rewritten: what has no video line to hint is passed on as it came
  }
  GText text(gst_sdp_message_as_text(message.get()));
  return text.get();
}

}  // namespace platform::rtc
