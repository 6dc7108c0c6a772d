#pragma once
#include <cstdio>

#include "vcam-link/JsonLineWriter.h"
#include "vcam-link/JsonValue.h"

namespace vcamphone {

// The simulator's event lines on standard output; an event that carries an "error" also goes to
// standard error as one readable line, so that a person (or a script's log) sees why it failed.
class PhoneEvents {
 public:
  void write(const vclink::JsonValue& event);

 private:
  vclink::JsonLineWriter m_out{stdout};
};

}  // namespace vcamphone
