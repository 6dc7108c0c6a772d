/*
 * Cuts an SDP offer down to the video formats that can be decoded here, by parsing it, editing its
 * video lines and printing it again. filter() sorts the formats of a video line into kept and
 * dropped by the codec name in their rtpmap, removes the attributes of the dropped ones and writes
 * the kept ones back in order of preference. One decodable video line is enough for success. The
 * printed text is then parsed and printed once more, and has to come out the same.
 */
#include "OfferFilter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "GstPointers.h"
#include "platform/rtc/Nimbra20.h"

namespace platform::rtc {

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The value of the media's attribute "key" that is about payload type pt ("<pt> <rest>"), or null.
const char* payloadAttribute(const GstSDPMedia* media, const char* key, const std::string& pt) {
  const guint count = gst_sdp_media_attributes_len(media);
  for (guint i = 0; i < count; ++i) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
    if (attribute->key == nullptr || attribute->value == nullptr || std::strcmp(attribute->key, key) != 0) {
      continue;
    }
    // strncmp alone would let payload type 9 match "96 H264/90000"; the space ends the number. The
    // pointer returned belongs to the media, so it holds until that attribute is changed or
    // removed.
    if (std::strncmp(attribute->value, pt.c_str(), pt.size()) == 0 && attribute->value[pt.size()] == ' ') {
      return attribute->value;
    }
  }
  return nullptr;
}

// Limited to three attributes that begin with a payload type, so others are kept whatever their
// value. An rtcp-fb for "*" matches no number and stays too.
bool aboutPayload(const GstSDPAttribute* attribute, const std::string& pt) {
  if (attribute->key == nullptr || attribute->value == nullptr) {
    return false;
  }
  const char* key = attribute->key;
  if (std::strcmp(key, "rtpmap") != 0 && std::strcmp(key, "fmtp") != 0 && std::strcmp(key, "rtcp-fb") != 0) {
    return false;
  }
  const size_t length = pt.size();
  return std::strncmp(attribute->value, pt.c_str(), length) == 0 &&
         (attribute->value[length] == ' ' || attribute->value[length] == '\0');
}

struct Format {
  std::string pt;
  int rank = 0;
};

// Lower is preferred; the offer's own order holds otherwise (the sender knows its encoders best). H.264
// packetization mode 0 goes last: it cannot carry a picture larger than one packet.
int rankOf(OfferFilter::Codec codec, const char* fmtp) {
  // Without an fmtp the mode is 0, the default of the H.264 payload format.
  if (codec == OfferFilter::Codec::H264 && (fmtp == nullptr || std::strstr(fmtp, "packetization-mode=1") == nullptr)) {
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<OfferFilter::Codec> OfferFilter::codecOf(const std::string& encodingName) {
  const std::string name = upper(encodingName);
  if (name == "H264") {
    return Codec::H264;
  }
  if (name == "H265") {
    return Codec::H265;
  }
  if (name == "VP8") {
    return Codec::VP8;
  }
  if (name == "VP9") {
    return Codec::VP9;
  }
  return std::nullopt;
}

OfferFilter::Result OfferFilter::filter(const std::string& offer, const Decodable& decodable) {
  Result result;
  // The parser reads a C string, so it would stop at an embedded NUL and miss the rest.
  if (offer.empty() || offer.find('\0') != std::string::npos) {
    result.error = NB_ERROR_BAD_OFFER;
    result.reason = "the offer is empty";
    return result;
  }
  GstSDPMessage* parsed = nullptr;
  if (gst_sdp_message_new_from_text(offer.c_str(), &parsed) != GST_SDP_OK || parsed == nullptr) {
    gst_sdp_message_free(parsed);
    result.error = NB_ERROR_BAD_OFFER;
    result.reason = "the offer is no session description";
    return result;
  }
  SdpMessagePtr message(parsed);
  int videoLines = 0;
  int decodableLines = 0;
  const guint medias = gst_sdp_message_medias_len(message.get());
  for (guint m = 0; m < medias; ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message.get(), m));
    if (media->media == nullptr || std::strcmp(media->media, "video") != 0) {
      continue;
    }
    ++videoLines;
    std::vector<Format> kept;
    std::vector<std::string> dropped;
    const guint formats = gst_sdp_media_formats_len(media);
    for (guint f = 0; f < formats; ++f) {
      const std::string pt = gst_sdp_media_get_format(media, f);
      const char* rtpmap = payloadAttribute(media, "rtpmap", pt);
      std::optional<Codec> codec;
      if (rtpmap != nullptr) {
        // For "96 H264/90000" this skips three characters and takes the name up to the slash,
        // H264. A format without an rtpmap has no codec and is dropped.
        const char* name = rtpmap + pt.size() + 1;
        codec = codecOf(std::string(name, std::strcspn(name, "/ ")));
      }
      if (codec && decodable(*codec)) {
        kept.push_back(Format{pt, rankOf(*codec, payloadAttribute(media, "fmtp", pt))});
      } else {
        dropped.push_back(pt);
      }
    }
    if (kept.empty()) {
      continue;  // left as offered: its pad goes nowhere
    }
    ++decodableLines;
    // Stable, so equal ranks keep their order: 96 with H.264 mode 0, 97 with mode 1 and 98 with
    // VP8 become 97, 98, 96.
    std::stable_sort(kept.begin(), kept.end(), [](const Format& a, const Format& b) { return a.rank < b.rank; });
    for (const std::string& pt : dropped) {
      // From the back, because a removal moves the later entries down by one.
      for (guint a = gst_sdp_media_attributes_len(media); a > 0; --a) {
        if (aboutPayload(gst_sdp_media_get_attribute(media, a - 1), pt)) {
          gst_sdp_media_remove_attribute(media, a - 1);
        }
      }
    }
    // All formats go and the kept ones are added again, which also puts them in the ranked order.
    for (guint f = gst_sdp_media_formats_len(media); f > 0; --f) {
      gst_sdp_media_remove_format(media, f - 1);
    }
    for (const Format& format : kept) {
      gst_sdp_media_add_format(media, format.pt.c_str());
    }
  }
  if (videoLines == 0) {
    result.error = NB_ERROR_BAD_OFFER;
    result.reason = "the offer carries no video";
    return result;
  }
  if (decodableLines == 0) {
    result.error = NB_ERROR_NO_DECODABLE_VIDEO;
    result.reason = "the offer's video is in no codec that can be decoded here";
    return result;
  }
  GText text(gst_sdp_message_as_text(message.get()));
  // What webrtcbin gets is read from this text again: an offer whose odd bytes make it read back
  // otherwise than we narrowed it is refused rather than answered on a guess.
  GstSDPMessage* reread = nullptr;
  const bool readBack = gst_sdp_message_new_from_text(text.get(), &reread) == GST_SDP_OK && reread != nullptr;
  // reread may be null here; the deleter is then not called.
  SdpMessagePtr again(reread);
  GText rewritten(readBack ? gst_sdp_message_as_text(again.get()) : nullptr);
  if (!rewritten || std::strcmp(rewritten.get(), text.get()) != 0) {
    result.error = NB_ERROR_BAD_OFFER;
    result.reason = "the offer does not read back as it was narrowed";
    return result;
  }
  result.text = text.get();
  return result;
}

}  // namespace platform::rtc
