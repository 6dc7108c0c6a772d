/*
 * Writes key files with varying content and mode and checks which ones readKeyFile hands back; a
 * refusal in the table must name the path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "DirectSender.h"
#include "support/TestSupport.h"

namespace {

// Forty base64 characters, or 30 bytes; dropping one leaves 39, no longer whole groups of four.
constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

struct KeyCase {
  const char* name;
  std::string content;
  mode_t mode;
  bool accepted;
};

}  // namespace

// The SRTP key decrypts the stream: a key file that others may read, or that is not what it claims, is
// refused before anything is sent.
TEST(DirectSender, KeyFileOnlyWhenOwnerOnlyAndWellFormed) {
  // Each refused row departs from an accepted one in a single respect. The "-" replaces a
  // character, so the length stays 40 and only the alphabet is wrong.
  const KeyCase cases[] = {
      {"owner only", std::string(kKey).append("\n"), 0600, true},
      {"owner read only, no newline", kKey, 0400, true},
      {"group may read", kKey, 0640, false},
      {"world may read", kKey, 0644, false},
      {"group may write", kKey, 0620, false},
      {"empty", "", 0600, false},
      {"one character short", std::string(kKey).substr(1), 0600, false},
      {"not base64", std::string(kKey).replace(3, 1, "-"), 0600, false},
      {"a parameter after the key", std::string(kKey).append("|2^20"), 0600, false},
  };
  TempDir dir;
  for (const KeyCase& c : cases) {
    // All rows share this path, so the old file is removed first: the 0400 one could not be
    // reopened for writing by an ordinary user.
    const std::string path = dir.path() + "/key";
    ::unlink(path.c_str());
    std::ofstream(path) << c.content;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::string error;
    const auto key = vcamphone::DirectSender::readKeyFile(path, &error);
    EXPECT_EQ(key.has_value(), c.accepted) << c.name << ": " << error;
    if (key) {
      // Equality with kKey shows that the trailing newline is stripped.
      EXPECT_EQ(*key, kKey) << c.name;
    } else {
      EXPECT_NE(error.find(path), std::string::npos) << c.name;
    }
  }

  std::string error;
  EXPECT_FALSE(vcamphone::DirectSender::readKeyFile(dir.path() + "/none", &error));
  EXPECT_FALSE(vcamphone::DirectSender::readKeyFile(dir.path(), &error)) << "a folder";
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink((dir.path() + "/key").c_str(), link.c_str()), 0);
  EXPECT_FALSE(vcamphone::DirectSender::readKeyFile(link, &error)) << "a link";
}
