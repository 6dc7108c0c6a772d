/*
 * Writes each event as JSON and repeats those with an error text as one readable line on standard
 * error.
 */
#include "PhoneEvents.h"

#include <string>

namespace vcamphone {

void PhoneEvents::write(const vclink::JsonValue& event) {
  m_out.write(event);
  const std::optional<std::string> error = event.getString("error");
  if (!error) {
    return;
  }
  std::string what;
  for (const char* kind : {"phone", "stream"}) {
    if (const std::optional<std::string> value = event.getString(kind)) {
      // With both fields present the stream's wins, being looked up last. A host error x with
      // message y reads "vcam-phone: phone host-error: x (y)".
      what = std::string(kind) + " " + *value + ": ";
    }
  }
  std::string line = "vcam-phone: " + what + *error;
  if (const std::optional<std::string> message = event.getString("message")) {
    line += " (" + *message + ")";
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace vcamphone
