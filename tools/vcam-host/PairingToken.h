#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vcamhost {

// The secret a phone must present in its hello. Made at random on first start and kept owner-only in
// the user's configuration folder; compared in constant time. The text is shown to the user on
// request and never logged.
class PairingToken {
 public:
  static constexpr size_t kRandomBytes = 32;  // 256 bits, printed as 64 hex digits
  static constexpr size_t kMinLength = 16;

  // <config>/vcam-host/pairing-token; empty when the configuration folder is unknown.
  static std::string defaultPath();
  // Where the folder of the token comes from: ours (the default place, made owner-only when missing) or
  // the user's (named by an option: it must exist already, and a folder others can write is narrowed).
  enum class Folder { OURS, USERS };
  // Reads the token stored at path, or makes one and stores it (file 0600, links not followed) when
  // there is none. *created tells which happened.
  static std::optional<PairingToken> loadOrCreate(const std::string& path, Folder folder, bool* created,
                                                  std::string* error);
  // A token given by the user (tests, scripted runs): at least kMinLength printable ASCII characters.
  static std::optional<PairingToken> fromText(std::string_view text, std::string* error);

  bool matches(std::string_view candidate) const;
  const std::string& text() const { return m_text; }

 private:
  explicit PairingToken(std::string text) : m_text(std::move(text)) {}
  static std::optional<PairingToken> readFile(const std::string& path, std::string* error);
  static bool checkFolder(const std::string& folder, Folder kind, std::string* error);

  std::string m_text;
};

}  // namespace vcamhost
