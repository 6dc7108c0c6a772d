#pragma once
#include <string>

// The protocol text with the value of every "key" member (any case, any depth, also inside a protocol text
// that is itself quoted in a string) replaced by kRedactedValue, the rest unchanged. Works by a tolerant scan,
// so broken or truncated texts are redacted too; a key value left open runs to the end of the text and is
// dropped entirely. Use it on any text that may carry the stream's SRTP key before logging it.
std::string redactProtocolText(const char* text);

inline constexpr const char* kRedactedValue = "***";
