/*
 * Compares two device ids byte by byte, with letter case folded.
 */
#include "LinkPeer.h"

#include <cctype>

namespace vcamhost {

bool LinkPeer::sameDevice(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) {
    return false;
  }
  for (size_t i = 0; i < first.size(); ++i) {
    // The casts matter: tolower is undefined for negative values other than EOF.
    if (std::tolower(static_cast<unsigned char>(first[i])) != std::tolower(static_cast<unsigned char>(second[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace vcamhost
