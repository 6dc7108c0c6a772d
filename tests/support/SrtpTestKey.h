#pragma once
#include <string>

// A fresh SRTP master key and salt (30 bytes) in the base64 form of SDP's inline: parameter.
std::string randomSrtpKey();
