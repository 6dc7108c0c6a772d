/*
 * Picks the first non-empty locale variable and looks its language up in a list of right-to-left
 * languages.
 */
#include "Locale.h"

#include <string>

#include "UserPaths.h"

namespace platform {

bool localeReadingLayout(int* layout) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = environment(name);
    if (!locale.empty()) {
      break;
    }
  }
  if (locale.empty() || layout == nullptr) {
    return false;
  }
  // The language is what stands before '_', '.' or '@' ("he_IL.UTF-8", "ar", "fa@latin").
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  // Compared whole: "ckb_IQ" is cut to "ckb" and matches, while "arn" does not match "ar".
  static const char* const kRightToLeft[] = {"ar", "he", "iw", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "ckb"};
  *layout = 0;
  for (const char* rtl : kRightToLeft) {
    if (language == rtl) {
      *layout = 1;
    }
  }
  return true;
}

}  // namespace platform
