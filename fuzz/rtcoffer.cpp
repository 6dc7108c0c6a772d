// Narrows arbitrary text as a remote offer and adds our hints to it as if it were an answer: nothing
// crashes, and a narrowed offer names only formats of the codecs judged decodable, as the answerer
// would then pick from.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/rtc/AnswerHints.h"
#include "platform/rtc/GstPointers.h"
#include "platform/rtc/OfferFilter.h"
#include "support/FuzzProcess.h"

namespace {

using fuzzprocess::check;
using platform::rtc::OfferFilter;

// The codec names of a media line's formats, through their rtpmap lines.
std::string encodingOf(const GstSDPMedia* media, const std::string& pt) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
    if (attribute->key != nullptr && attribute->value != nullptr && std::strcmp(attribute->key, "rtpmap") == 0 &&
        std::strncmp(attribute->value, (pt + " ").c_str(), pt.size() + 1) == 0) {
      const char* name = attribute->value + pt.size() + 1;
      return std::string(name, std::strcspn(name, "/ "));
    }
  }
  return "";
}

// Every video line is either narrowed (only decodable formats) or left whole (none decodable), and at
// least one is narrowed.
bool narrowedAsPromised(const std::string& text) {
  GstSDPMessage* parsed = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &parsed) != GST_SDP_OK || parsed == nullptr) {
    gst_sdp_message_free(parsed);
    return false;
  }
  platform::rtc::SdpMessagePtr message(parsed);
  bool anyNarrowed = false;
  for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), m);
    if (media->media == nullptr || std::strcmp(media->media, "video") != 0) {
      continue;
    }
    size_t decodable = 0;
    const guint formats = gst_sdp_media_formats_len(media);
    for (guint f = 0; f < formats; ++f) {
      const auto codec = OfferFilter::codecOf(encodingOf(media, gst_sdp_media_get_format(media, f)));
      decodable += codec && *codec != OfferFilter::Codec::VP9 ? 1 : 0;
    }
    if (decodable != 0 && decodable != formats) {
      return false;
    }
    anyNarrowed = anyNarrowed || decodable != 0;
  }
  return anyNarrowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // VP9 counts as not decodable here, so that narrowing has something to take away.
  const OfferFilter::Result result =
      OfferFilter::filter(text, [](OfferFilter::Codec codec) { return codec != OfferFilter::Codec::VP9; });
  if (result.error == 0) {
    check(!result.text.empty(), "an accepted offer has a text");
    check(narrowedAsPromised(result.text), "an accepted offer offers only decodable video");
  } else {
    check(result.text.empty() && !result.reason.empty(), "a refused offer has a reason and no text");
  }
  const std::string hinted = platform::rtc::AnswerHints::apply(text.c_str(), 8000000);
  check(!hinted.empty() || text.c_str()[0] == '\0', "hints never empty an answer");
  return 0;
}
