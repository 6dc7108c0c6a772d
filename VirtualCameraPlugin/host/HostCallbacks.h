#pragma once
#include <cstdint>

#include "platform/window/HostImage.h"

// The host's callbacks, as they arrive in initPlugin's first and third arguments.
// sendHostMessage(target, message, first, second): may be called from any thread; its result is ignored.
using SendHostMessageFn = intptr_t (*)(uintptr_t target, uintptr_t message, uintptr_t first, uintptr_t second);
// loadHostImage(image number, flag): a new image object that the caller owns, or null.
using LoadHostImageFn = platform::HostImage* (*)(int32_t image, int32_t flag);
