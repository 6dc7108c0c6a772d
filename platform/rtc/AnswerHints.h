#pragma once
#include <cstdint>
#include <string>

namespace platform::rtc {

// Adds our receive limits to a local answer: the bandwidth line and the start/min/max bitrate hints in
// the chosen video format's parameters. Browser senders start low and ramp up slowly without them (a
// 640x360 picture for the first seconds); with them the first frames come at the full size.
class AnswerHints {
 public:
  // bitrate in bits per second; 0 or less leaves the answer as it is. The answer unchanged when it
  // cannot be read.
  static std::string apply(const std::string& answer, int32_t bitrate);
};

}  // namespace platform::rtc
