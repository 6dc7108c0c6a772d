/*
 * Turns lines of the phone link into checked structures and structures back into lines, keeping no
 * state between calls. The parsers share one path: parseObject demands a JSON object, then the
 * members are checked one after another, and the first that fails ends the parse with an empty
 * result and its reason in *why. parseHostLine sorts the host's lines into kinds by which member
 * they carry and reuses parseService for service messages. The builders fill a JsonValue and print
 * it compactly; the line end is left to the caller.
 */
#include "LinkCodec.h"

#include "JsonValue.h"

namespace vclink {

namespace {

// The cast matters: where char is signed, the bytes of non-ASCII UTF-8 text are negative and would
// count as below 0x20, so a name with an accented letter would be refused.
bool hasControlCharacters(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

// Valid JSON is not enough: "[1]" parses but is refused here, so callers can look up members at
// once. *why is written only on failure.
std::optional<JsonValue> parseObject(std::string_view line, std::string* why) {
  std::string error;
  std::optional<JsonValue> value = JsonValue::parse(line, &error);
  if (!value) {
    *why = "not JSON: " + error;
    return std::nullopt;
  }
  if (!value->isObject()) {
    *why = "not a JSON object";
    return std::nullopt;
  }
  return value;
}

// A short text member that the host passes on to the plug-in and prints: bounded, no control characters.
bool readLabel(const JsonValue& object, const char* name, size_t maxBytes, bool required, std::string* out,
               std::string* why) {
  // A missing optional member is a success that leaves *out as it was, so the caller's default
  // stands.
  const JsonValue* value = object.find(name);
  if (value == nullptr) {
    if (required) {
      *why = std::string("missing \"") + name + "\"";
      return false;
    }
    return true;
  }
  if (!value->isString()) {
    *why = std::string("\"") + name + "\" is not a string";
    return false;
  }
  const std::string& text = value->asString();
  // An empty text is refused only for a required member. The bound counts bytes, not characters:
  // 128 bytes hold just 64 letters of two bytes each.
  if ((required && text.empty()) || text.size() > maxBytes || hasControlCharacters(text)) {
    *why = std::string("\"") + name + "\" is empty, too long or holds control characters";
    return false;
  }
  *out = text;
  return true;
}

}  // namespace

std::optional<LinkHello> LinkCodec::parseHello(std::string_view line, std::string* why) {
  std::optional<JsonValue> object = parseObject(line, why);
  if (!object) {
    return std::nullopt;
  }
  // A missing "hello" gives an empty optional, which equals no number, so this one comparison
  // refuses both an absent version and a different one.
  if (object->getInt("hello") != kLinkVersion) {
    *why = "not a hello of link version 1";
    return std::nullopt;
  }
  LinkHello hello;
  if (!readLabel(*object, "deviceId", kMaxDeviceIdBytes, true, &hello.deviceId, why) ||
      !readLabel(*object, "deviceName", kMaxDeviceNameBytes, false, &hello.deviceName, why)) {
    return std::nullopt;
  }
  // The token is held to type, non-emptiness and length: 256 bytes pass, 257 do not.
  const JsonValue* token = object->find("token");
  if (token == nullptr || !token->isString() || token->asString().empty() ||
      token->asString().size() > kMaxTokenBytes) {
    *why = "missing or malformed \"token\"";
    return std::nullopt;
  }
  hello.token = token->asString();
  // An absent version keeps the default of 1 from LinkHello, but one that is present and out of
  // range or not an integer refuses the whole hello. The upper bound also lets the value fit an
  // int.
  if (const JsonValue* version = object->find("serviceVersion")) {
    const std::optional<int64_t> number = version->asInt();
    if (!number || *number < 0 || *number > 65535) {
      *why = "\"serviceVersion\" is not an integer from 0 to 65535";
      return std::nullopt;
    }
    hello.serviceVersion = static_cast<int>(*number);
  }
  // Covers a name that was left out as well as one sent empty, which readLabel lets through for an
  // optional member. A returned hello therefore has a non-empty name.
  if (hello.deviceName.empty()) {
    hello.deviceName = hello.deviceId;
  }
  return hello;
}

std::optional<LinkService> LinkCodec::parseService(std::string_view line, std::string* why) {
  std::optional<JsonValue> object = parseObject(line, why);
  if (!object) {
    return std::nullopt;
  }
  // The range is checked on the 64-bit value, before the cast below, so a huge number cannot wrap
  // round into a valid service.
  const std::optional<int64_t> service = object->getInt("service");
  if (!service || *service < 0 || *service > 255) {
    *why = "not a service message (\"service\" must be an integer from 0 to 255)";
    return std::nullopt;
  }
  const std::optional<std::string> data = object->getString("data");
  if (!data) {
    *why = "\"data\" is missing or not a string";
    return std::nullopt;
  }
  // The plug-in takes texts as NUL-terminated strings: an embedded NUL would silently cut the message.
  if (data->find('\0') != std::string::npos) {
    *why = "\"data\" holds a NUL character";
    return std::nullopt;
  }
  return LinkService{static_cast<int>(*service), *data};
}

// The tests run in a fixed order, so a line with several of these members counts as welcome first,
// then error, then service. A line that matches none keeps the default kind INVALID, and the
// reason in why is dropped.
LinkCodec::HostLine LinkCodec::parseHostLine(std::string_view line) {
  HostLine result;
  std::string why;
  std::optional<JsonValue> object = parseObject(line, &why);
  if (!object) {
    return result;
  }
  // A welcome with another version, say 2, does not match and falls through to the tests below.
  if (object->getInt("welcome") == kLinkVersion) {
    result.kind = HostLineKind::WELCOME;
    result.deviceId = object->getString("deviceId").value_or("");
  } else if (const std::optional<std::string> code = object->getString("error")) {
    result.kind = HostLineKind::ERROR;
    result.error = LinkError{*code, object->getString("message").value_or("")};
  } else if (std::optional<LinkService> service = parseService(line, &why)) {
    // Parses the line a second time so that messages from the host meet the same range and NUL
    // checks as those from the phone.
    result.kind = HostLineKind::SERVICE;
    result.service = std::move(*service);
  }
  return result;
}

// The length and character limits are not applied here but by parseHello at the receiving end.
std::string LinkCodec::helloLine(const LinkHello& hello) {
  JsonValue object = JsonValue::object();
  object.set("hello", kLinkVersion)
      .set("deviceId", hello.deviceId)
      .set("deviceName", hello.deviceName)
      .set("serviceVersion", hello.serviceVersion)
      .set("token", hello.token);
  return object.dump();
}

std::string LinkCodec::welcomeLine(std::string_view deviceId) {
  JsonValue object = JsonValue::object();
  object.set("welcome", kLinkVersion).set("deviceId", deviceId);
  return object.dump();
}

// The data travels as a JSON string, not as nested JSON: service 3 with the data {"a":1} gives
// {"service":3,"data":"{\"a\":1}"}.
std::string LinkCodec::serviceLine(int service, std::string_view data) {
  JsonValue object = JsonValue::object();
  object.set("service", service).set("data", data);
  return object.dump();
}

std::string LinkCodec::errorLine(std::string_view code, std::string_view message) {
  JsonValue object = JsonValue::object();
  object.set("error", code).set("message", message);
  return object.dump();
}

}  // namespace vclink
