#include "protocol/ProtocolRedaction.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "jsontext/JsonText.h"

namespace {

constexpr std::string_view kSecretName = "key";
// A member name longer than this (raw, with escapes) cannot spell the secret's name.
constexpr size_t kMaxNameBytes = 64;
// Protocol texts quoted inside host texts nest a few levels at most; deeper quoting is not recognised.
constexpr size_t kMaxLevel = 63;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t backslashesBefore(std::string_view text, size_t position, size_t floor) {
  size_t count = 0;
  while (position > floor + count && text[position - count - 1] == '\\') {
    ++count;
  }
  return count;
}

// A quote preceded by r backslashes opens a string nested r levels deep when r is 0, 1, 3, 7, ...: each
// level of quoting doubles the backslashes before a quote and adds one.
bool isLevel(size_t run) { return run <= kMaxLevel && ((run + 1) & run) == 0; }

// Whether the quote at `position` (preceded by `run` backslashes) closes a string opened at level `run`.
bool closesLevel(std::string_view text, size_t position, size_t floor, size_t run) {
  return backslashesBefore(text, position, floor) % (2 * (run + 1)) == run;
}

// Decodes an unnested member name's escapes, as the JSON reader would, so that an escaped spelling of the
// secret's name is recognised too. Bytes that cannot spell it become '\0'.
std::string decodeName(std::string_view raw) {
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      name.push_back(raw[i]);
      continue;
    }
    const char escaped = raw[++i];
    if (escaped == 'u' && i + 4 < raw.size()) {
      int value = 0;
      for (size_t k = 1; k <= 4 && value >= 0; ++k) {
        const int digit = jsontext::hexDigitValue(raw[i + k]);
        value = digit < 0 ? -1 : value * 16 + digit;
      }
      if (value >= 0) {
        name.push_back(value > 0 && value < 128 ? static_cast<char>(value) : '\0');
        i += 4;
        continue;
      }
    }
    name.push_back(escaped);
  }
  return name;
}

bool isSecretName(std::string_view name) {
  if (name.size() != kSecretName.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != kSecretName[i]) {
      return false;
    }
  }
  return true;
}

// Skips JSON whitespace, and at a nested level also the escaped forms of line breaks and tabs.
size_t skipSpace(std::string_view text, size_t position, size_t run) {
  while (position < text.size()) {
    const auto c = static_cast<unsigned char>(text[position]);
    if (c >= 1 && c <= 32) {
      ++position;
    } else if (run > 0 && c == '\\' && position + 1 < text.size() &&
               (text[position + 1] == 'n' || text[position + 1] == 'r' || text[position + 1] == 't')) {
      position += 2;
    } else {
      break;
    }
  }
  return position;
}

bool opensAt(std::string_view text, size_t position, size_t run) {
  if (position + run >= text.size() || text[position + run] != '"') {
    return false;
  }
  for (size_t k = 0; k < run; ++k) {
    if (text[position + k] != '\\') {
      return false;
    }
  }
  return true;
}

// The end (one past) of the value that starts at `position`, at nesting level `run`; npos when it runs to the end.
size_t valueEnd(std::string_view text, size_t position, size_t run) {
  if (opensAt(text, position, run)) {
    const size_t contentStart = position + run + 1;
    for (size_t i = contentStart; i < text.size(); ++i) {
      if (text[i] == '"' && closesLevel(text, i, contentStart, run)) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  if (position < text.size() && (text[position] == '{' || text[position] == '[')) {
    // Any bracket counts, quoted or not: erring long only hides more of the text.
    int depth = 0;
    for (size_t i = position; i < text.size(); ++i) {
      if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t i = position;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ',' || c == '}' || c == ']' || c == '"' || c == '\\' || c <= 32) {
      break;
    }
    ++i;
  }
  return i;
}

}  // namespace

std::string redactProtocolText(const char* text) {
  if (text == nullptr) {
    return std::string();
  }
  const std::string_view in(text);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '"') {
      out.push_back(in[i++]);
      continue;
    }
    const size_t run = backslashesBefore(in, i, 0);
    if (!isLevel(run)) {
      out.push_back(in[i++]);
      continue;
    }
    // A member name at this level: its closing quote, then ':' and the value.
    const size_t nameStart = i + 1;
    const size_t nameLimit = std::min(in.size(), nameStart + kMaxNameBytes + run);
    size_t nameEnd = nameStart;
    while (nameEnd < nameLimit && !(in[nameEnd] == '"' && closesLevel(in, nameEnd, nameStart, run))) {
      ++nameEnd;
    }
    if (nameEnd >= nameLimit) {
      out.push_back(in[i++]);
      continue;
    }
    const std::string_view rawName = in.substr(nameStart, nameEnd - nameStart - run);
    const bool secret = run == 0 ? isSecretName(decodeName(rawName)) : isSecretName(rawName);
    size_t colon = skipSpace(in, nameEnd + 1, run);
    if (!secret || colon >= in.size() || in[colon] != ':') {
      out.push_back(in[i++]);
      continue;
    }
    const size_t valueStart = skipSpace(in, colon + 1, run);
    const size_t end = valueEnd(in, valueStart, run);
    const std::string quote = std::string(run, '\\') + '"';
    out.append(in.substr(i, valueStart - i));
    out += quote;
    out += kRedactedValue;
    if (end == std::string_view::npos) {
      return out;
    }
    out += quote;
    i = end;
  }
  return out;
}
