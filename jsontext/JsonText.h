#pragma once
#include <cstdint>
#include <string>

namespace jsontext {

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// What the escape letter after a backslash stands for: the control character of b, f, n, r and t, or the
// character itself for '"', '\\' and '/'; NUL for any other letter ('u' included), which each parser handles
// by its own rule.
char shortEscapeValue(char letter);

bool isHighSurrogate(uint32_t code);
bool isLowSurrogate(uint32_t code);
// The code point of a high and a low surrogate.
uint32_t combineSurrogates(uint32_t high, uint32_t low);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, uint32_t code);

// Appends the escape of a byte that a JSON string cannot hold as it is: a quote, a backslash or a control
// character below 0x20 (the short form where there is one, else \u00XX). Returns false, appending nothing,
// for any other byte.
bool appendEscaped(std::string& out, unsigned char byte);
// Appends \u00XX with lower-case hex digits.
void appendHexEscape(std::string& out, unsigned char byte);

}  // namespace jsontext
