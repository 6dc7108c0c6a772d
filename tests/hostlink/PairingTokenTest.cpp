/*
 * Runs the pairing token through its life on real files: made at first start, read back later,
 * refused when the file is unsuitable, and compared with offered text. The Folder argument decides
 * how the parent folder is treated: OURS is created if missing and kept at 0700, while USERS must
 * already exist and only loses write access for others. Failures come back as an empty optional
 * with a reason in error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "PairingToken.h"
#include "support/TestSupport.h"

namespace {

using vcamhost::PairingToken;

// Uses lstat so that a link would show its own mode instead of its target's. The mask drops the
// file type bits, which would otherwise spoil a comparison with 0600.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(PairingToken, MadeOwnerOnlyOnFirstStartAndReusedAfter) {
  TempDir home;
  // Nothing here makes config or vcam-host, so loadOrCreate has to create both levels.
  const std::string folder = home.path() + "/config/vcam-host";
  const std::string path = folder + "/pairing-token";
  std::string error;
  bool created = false;
  const std::optional<PairingToken> first =
      PairingToken::loadOrCreate(path, PairingToken::Folder::OURS, &created, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(created);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(first->text().size(), 2 * PairingToken::kRandomBytes);

  // created is still true from the first call, so the check below also shows that loading an
  // existing token sets it back to false.
  const std::optional<PairingToken> again =
      PairingToken::loadOrCreate(path, PairingToken::Folder::OURS, &created, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(created);
  EXPECT_EQ(again->text(), first->text());

  // Another place makes another random token.
  const std::optional<PairingToken> other =
      PairingToken::loadOrCreate(home.path() + "/other", PairingToken::Folder::USERS, &created, &error);
  ASSERT_TRUE(other) << error;
  EXPECT_NE(other->text(), first->text());
}

TEST(PairingToken, DefaultPlaceIsUnderTheConfigurationFolder) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path().c_str());
  EXPECT_EQ(PairingToken::defaultPath(), home.path() + "/vcam-host/pairing-token");
}

TEST(PairingToken, RefusesFilesItCannotTrust) {
  TempDir home;
  std::string error;
  bool created = false;

  // The target has an accepted mode and 32 well-formed characters, which leaves the link itself as
  // the ground for refusal.
  const std::string target = home.path() + "/elsewhere";
  std::ofstream(target) << "0123456789abcdef0123456789abcdef\n";
  ::chmod(target.c_str(), 0600);
  const std::string link = home.path() + "/linked-token";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(PairingToken::loadOrCreate(link, PairingToken::Folder::USERS, &created, &error));
  EXPECT_FALSE(created);

  const std::string shared = home.path() + "/shared-token";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // mode changes and the file is loaded. Only the mode differs from an acceptable token file.
  std::ofstream(shared) << "0123456789abcdef0123456789abcdef\n";
  ::chmod(shared.c_str(), 0644);
  EXPECT_FALSE(PairingToken::loadOrCreate(shared, PairingToken::Folder::USERS, &created, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;

  const std::string shortToken = home.path() + "/short-token";
  std::ofstream(shortToken) << "abc\n";
  ::chmod(shortToken.c_str(), 0600);
  EXPECT_FALSE(PairingToken::loadOrCreate(shortToken, PairingToken::Folder::USERS, &created, &error));
}

TEST(PairingToken, RefusesAFifoAtOnceAndNeverMakesTheUsersFolder) {
  TempDir home;
  std::string error;
  bool created = false;
  // Opened for reading without a writer, a FIFO would block the host for good.
  const std::string fifo = home.path() + "/fifo-token";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(PairingToken::loadOrCreate(fifo, PairingToken::Folder::USERS, &created, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

  // Several levels are missing. Looking for the topmost one, "no", afterwards proves that none of
  // them was made.
  const std::string missing = home.path() + "/no/such/folder";
  EXPECT_FALSE(PairingToken::loadOrCreate(missing + "/token", PairingToken::Folder::USERS, &created, &error));
  EXPECT_FALSE(created);
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  struct stat info {};
  EXPECT_NE(::lstat((home.path() + "/no").c_str(), &info), 0);
}

TEST(PairingToken, FolderOthersCanWriteIsNarrowed) {
  TempDir home;
  std::string error;
  bool created = false;
  const std::string users = home.path() + "/users";
  ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
  // A separate chmod is needed because mkdir's mode is reduced by the umask, which commonly strips
  // the very write bits this test wants.
  ASSERT_EQ(::chmod(users.c_str(), 0777), 0);
  ASSERT_TRUE(PairingToken::loadOrCreate(users + "/token", PairingToken::Folder::USERS, &created, &error)) << error;
  // Clearing write for group and others turns 0777 into 0755: a user's folder stays readable to
  // others, whereas one of OURS goes down to 0700.
  EXPECT_EQ(modeOf(users), 0755u);

  const std::string ours = home.path() + "/ours";
  ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(ours.c_str(), 0777), 0);
  ASSERT_TRUE(PairingToken::loadOrCreate(ours + "/token", PairingToken::Folder::OURS, &created, &error)) << error;
  EXPECT_EQ(modeOf(ours), 0700u);
}

TEST(PairingToken, MatchesTheWholeTextOnly) {
  std::string error;
  const std::optional<PairingToken> token = PairingToken::fromText("0123456789abcdef", &error);
  ASSERT_TRUE(token) << error;
  EXPECT_TRUE(token->matches("0123456789abcdef"));
  // The near misses are one character short, one too long, and equal in length but with the last
  // letter in another case, so neither a prefix nor a case-blind match passes.
  EXPECT_FALSE(token->matches("0123456789abcde"));
  EXPECT_FALSE(token->matches("0123456789abcdef0"));
  EXPECT_FALSE(token->matches("0123456789abcdeF"));
  EXPECT_FALSE(token->matches(""));
  EXPECT_FALSE(PairingToken::fromText("too short", &error));
  EXPECT_FALSE(PairingToken::fromText("has a space in it here", &error));
}

}  // namespace
