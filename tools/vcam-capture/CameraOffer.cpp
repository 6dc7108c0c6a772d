#include "CameraOffer.h"

#include <spa/debug/types.h>
#include <spa/param/format.h>
#include <spa/param/video/raw.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

std::string formatName(uint32_t id) {
  const char* name = spa_debug_type_find_short_name(spa_type_video_format, id);
  return name != nullptr ? name : "format " + std::to_string(id);
}

std::string sizeName(const spa_rectangle& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The values of a property of `podType`: one fixed value, or a choice's values (an enumeration's first is
// only its default; a range's are default, min and max; a step's add the step). None for another type.
template <typename T>
struct Values {
  const T* items = nullptr;
  uint32_t count = 0;
  uint32_t choice = SPA_CHOICE_None;
};

template <typename T>
std::optional<Values<T>> valuesOf(const spa_pod* value, uint32_t podType) {
  Values<T> values;
  const spa_pod* first = spa_pod_get_values(value, &values.count, &values.choice);
  if (first == nullptr || first->type != podType || values.count == 0) {
    return std::nullopt;
  }
  values.items = static_cast<const T*>(SPA_POD_BODY_CONST(first));
  return values;
}

// The values a property allows, as text: one, the alternatives of an enumeration, or the ends of a range
// as "A to B".
template <typename T, typename Name>
std::vector<std::string> allowedOf(const spa_pod* value, uint32_t podType, Name name) {
  std::vector<std::string> allowed;
  const std::optional<Values<T>> values = valuesOf<T>(value, podType);
  if (!values) {
    return allowed;
  }
  const T* items = values->items;
  switch (values->choice) {
    case SPA_CHOICE_None:
      allowed.push_back(name(items[0]));
      break;
    case SPA_CHOICE_Enum:
      for (uint32_t i = values->count > 1 ? 1 : 0; i < values->count; ++i) {
        allowed.push_back(name(items[i]));
      }
      break;
    case SPA_CHOICE_Range:
    case SPA_CHOICE_Step:
      if (values->count >= 3) {
        allowed.push_back(name(items[1]) + " to " + name(items[2]));
      }
      break;
    default:
      break;
  }
  return allowed;
}

// Whether a property allows `wanted`. A form this tool does not judge (a range of formats, flags, a
// property of another type) allows it: reading the offer must never refuse what PipeWire would agree.
template <typename T, typename Equal, typename Within>
bool allows(const spa_pod* value, uint32_t podType, const T& wanted, Equal equal, Within within) {
  const std::optional<Values<T>> values = valuesOf<T>(value, podType);
  if (!values) {
    return true;
  }
  const T* items = values->items;
  switch (values->choice) {
    case SPA_CHOICE_None:
      return equal(items[0], wanted);
    case SPA_CHOICE_Enum:
      return std::any_of(items + (values->count > 1 ? 1 : 0), items + values->count,
                         [&](const T& item) { return equal(item, wanted); });
    case SPA_CHOICE_Range:
    case SPA_CHOICE_Step:
      return values->count < 3 || within(items[1], items[2], wanted);
    default:
      return true;
  }
}

bool allowsFormat(const spa_pod* value, uint32_t wanted) {
  return allows<uint32_t>(
      value, SPA_TYPE_Id, wanted, [](uint32_t a, uint32_t b) { return a == b; },
      [](uint32_t, uint32_t, uint32_t) { return true; });
}

bool allowsSize(const spa_pod* value, const spa_rectangle& wanted) {
  return allows<spa_rectangle>(
      value, SPA_TYPE_Rectangle, wanted,
      [](const spa_rectangle& a, const spa_rectangle& b) { return a.width == b.width && a.height == b.height; },
      [](const spa_rectangle& min, const spa_rectangle& max, const spa_rectangle& size) {
        return min.width <= size.width && size.width <= max.width && min.height <= size.height &&
               size.height <= max.height;
      });
}

// Bytes of a value of a fixed-size type; 0 for any other type.
uint32_t scalarSize(uint32_t type) {
  switch (type) {
    case SPA_TYPE_Bool:
    case SPA_TYPE_Id:
    case SPA_TYPE_Int:
    case SPA_TYPE_Float:
      return 4;
    case SPA_TYPE_Long:
    case SPA_TYPE_Double:
    case SPA_TYPE_Rectangle:
    case SPA_TYPE_Fraction:
      return 8;
    default:
      return 0;
  }
}

// A value of a format entry: one fixed-size value, or a choice of at least one of them, each of the
// size its type has. SPA's readers trust these sizes and would read past a value that lies about them.
bool wellFormedValue(const spa_pod* value) {
  if (value->type != SPA_TYPE_Choice) {
    return scalarSize(value->type) != 0 && SPA_POD_BODY_SIZE(value) == scalarSize(value->type);
  }
  if (SPA_POD_BODY_SIZE(value) < sizeof(spa_pod_choice_body)) {
    return false;
  }
  const spa_pod* child = SPA_POD_CHOICE_CHILD(value);
  const uint32_t size = scalarSize(child->type);
  const uint32_t bytes = SPA_POD_BODY_SIZE(value) - sizeof(spa_pod_choice_body);
  return size != 0 && SPA_POD_BODY_SIZE(child) == size && bytes >= size && bytes % size == 0;
}

// An entry is kept only when it is an object whose every property is such a value.
bool wellFormedEntry(const spa_pod* entry) {
  if (!spa_pod_is_object(entry)) {
    return false;
  }
  const auto* object = reinterpret_cast<const spa_pod_object*>(entry);
  uint32_t walked = sizeof(spa_pod_object_body);
  const spa_pod_prop* prop = nullptr;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    if (!wellFormedValue(&prop->value)) {
      return false;
    }
    walked += SPA_ROUND_UP_N(SPA_POD_PROP_SIZE(prop), 8);
  }
  // The walk stops at the first property that does not fit: anything after it is not a property.
  return walked >= SPA_POD_BODY_SIZE(entry);
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    text += (text.empty() ? "" : separator) + part;
  }
  return text;
}

}  // namespace

void CameraOffer::add(const spa_pod* enumFormat) {
  if (enumFormat == nullptr || !wellFormedEntry(enumFormat)) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(static_cast<const void*>(enumFormat));
  m_formats.emplace_back(bytes, bytes + SPA_POD_SIZE(enumFormat));
}

void CameraOffer::merge(const CameraOffer& other) {
  m_formats.insert(m_formats.end(), other.m_formats.begin(), other.m_formats.end());
}

bool CameraOffer::takes(uint32_t spaFormat, uint32_t width, uint32_t height) const {
  const spa_rectangle size{width, height};
  return std::any_of(m_formats.begin(), m_formats.end(), [&](const std::vector<uint8_t>& offered) {
    const auto* entry = reinterpret_cast<const spa_pod*>(offered.data());
    const spa_pod_prop* mediaType = spa_pod_find_prop(entry, nullptr, SPA_FORMAT_mediaType);
    const spa_pod_prop* mediaSubtype = spa_pod_find_prop(entry, nullptr, SPA_FORMAT_mediaSubtype);
    const spa_pod_prop* format = spa_pod_find_prop(entry, nullptr, SPA_FORMAT_VIDEO_format);
    const spa_pod_prop* sizes = spa_pod_find_prop(entry, nullptr, SPA_FORMAT_VIDEO_size);
    // A property the entry leaves out leaves it open, as in PipeWire's negotiation.
    return (mediaType == nullptr || allowsFormat(&mediaType->value, SPA_MEDIA_TYPE_video)) &&
           (mediaSubtype == nullptr || allowsFormat(&mediaSubtype->value, SPA_MEDIA_SUBTYPE_raw)) &&
           (format == nullptr || allowsFormat(&format->value, spaFormat)) &&
           (sizes == nullptr || allowsSize(&sizes->value, size));
  });
}

std::string CameraOffer::describe() const {
  // Each format with its sizes, in the camera's order.
  std::vector<std::pair<std::string, std::vector<std::string>>> byFormat;
  for (const std::vector<uint8_t>& offered : m_formats) {
    const auto* object = reinterpret_cast<const spa_pod*>(offered.data());
    if (!spa_pod_is_object(object)) {
      continue;
    }
    const spa_pod_prop* format = spa_pod_find_prop(object, nullptr, SPA_FORMAT_VIDEO_format);
    const spa_pod_prop* size = spa_pod_find_prop(object, nullptr, SPA_FORMAT_VIDEO_size);
    if (format == nullptr || size == nullptr) {
      continue;
    }
    const std::vector<std::string> formats = allowedOf<uint32_t>(&format->value, SPA_TYPE_Id, formatName);
    const std::vector<std::string> sizes = allowedOf<spa_rectangle>(&size->value, SPA_TYPE_Rectangle, sizeName);
    for (const std::string& name : formats) {
      auto entry =
          std::find_if(byFormat.begin(), byFormat.end(), [&](const auto& known) { return known.first == name; });
      if (entry == byFormat.end()) {
        entry = byFormat.insert(byFormat.end(), {name, {}});
      }
      for (const std::string& text : sizes) {
        if (std::find(entry->second.begin(), entry->second.end(), text) == entry->second.end()) {
          entry->second.push_back(text);
        }
      }
    }
  }
  // Formats with the same sizes share one list.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
  for (const auto& entry : byFormat) {
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& known) { return known.second == entry.second; });
    if (group == groups.end()) {
      groups.push_back({{entry.first}, entry.second});
    } else {
      group->first.push_back(entry.first);
    }
  }
  std::vector<std::string> parts;
  parts.reserve(groups.size());
  for (const auto& [names, sizes] : groups) {
    parts.push_back(joined(names, "/") + (sizes.empty() ? "" : " at " + joined(sizes, ", ")));
  }
  return parts.empty() ? "nothing this tool can read" : joined(parts, " and ");
}
