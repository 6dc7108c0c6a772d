#pragma once
#include <optional>
#include <string>

#include "PhoneEvents.h"
#include "PhoneOptions.h"

namespace vcamphone {

// The phone's stream without a host: sends the camera straight to a given UDP port with the SRTP key of a
// key file, for a receiver that reads an SDP file of its own (a benchmark's other side). Runs on the calling
// thread until SIGINT/SIGTERM or the run time; the streamer has its own thread. Events go to standard
// output as JSON lines, as the linked phone's do (the key never does).
class DirectSender {
 public:
  explicit DirectSender(PhoneOptions options);
  // 0 after a normal end, 1 when the stream could not start, 2 for an unusable key file.
  int run();

  // The base64 SRTP master key and salt from the first line of `path`. Refused (empty, with *error) when the
  // file is not a regular file, others than its owner may read or write it, or it holds no plain base64.
  static std::optional<std::string> readKeyFile(const std::string& path, std::string* error);

 private:
  PhoneOptions m_options;
  PhoneEvents m_out;
};

}  // namespace vcamphone
