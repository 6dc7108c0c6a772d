#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CJSonObject;

// Reading arrays that come from a phone in one pass over their compact text: the document's index look-up
// walks the element list from the start on every call, so a long hostile array would cost quadratic time.

// The compact text of every element of an array document, in order; empty for anything but an array.
std::vector<std::string> jsonArrayElementTexts(const CJSonObject& array);
// An element's value read by the document's int32 rule (an integer, or a decimal truncated toward zero);
// `fallback` when the element is not a number.
int32_t jsonElementInt32(const std::string& elementText, int32_t fallback);
