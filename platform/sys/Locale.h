#pragma once

namespace platform {

// The reading layout of the user's default locale, as the locale query answers it: 0 left-to-right,
// 1 right-to-left. Read from LC_ALL, then LC_MESSAGES, then LANG. Returns false when no locale is set.
bool localeReadingLayout(int* layout);

}  // namespace platform
