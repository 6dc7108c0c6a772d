// The host's line parser on hostile input: framing, the hello and service-message parsers, the JSON
// values beneath them (print and reparse must agree) and the log redaction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vcam-link/JsonValue.h"
#include "vcam-link/LineReader.h"
#include "vcam-link/LinkCodec.h"
#include "vcam-link/SecretRedactor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A small bound so that over-long lines are reached too; chunks of varying size as sockets give them.
  vclink::LineReader reader(4096);
  size_t offset = 0;
  size_t chunk = 1;
  std::string line;
  while (offset < input.size()) {
    const size_t take = std::min(chunk, input.size() - offset);
    reader.append(input.substr(offset, take));
    offset += take;
    chunk = chunk * 3 % 97 + 1;
    for (;;) {
      const vclink::LineReader::Status status = reader.next(&line);
      if (status != vclink::LineReader::Status::LINE) {
        break;
      }
      std::string why;
      (void)vclink::LinkCodec::parseHello(line, &why);
      if (std::optional<vclink::LinkService> service = vclink::LinkCodec::parseService(line, &why)) {
        // What the host forwards must survive its own framing.
        const std::string again = vclink::LinkCodec::serviceLine(service->service, service->data);
        std::optional<vclink::LinkService> reparsed = vclink::LinkCodec::parseService(again, &why);
        if (!reparsed || reparsed->data != service->data || again.find('\n') != std::string::npos) {
          std::abort();
        }
      }
      (void)vclink::LinkCodec::parseHostLine(line);
      if (std::optional<vclink::JsonValue> value = vclink::JsonValue::parse(line)) {
        const std::string printed = value->dump();
        std::optional<vclink::JsonValue> reparsed = vclink::JsonValue::parse(printed);
        if (!reparsed || reparsed->dump() != printed) {
          std::abort();
        }
      }
      (void)vclink::SecretRedactor::redact(line);
    }
  }
  return 0;
}
