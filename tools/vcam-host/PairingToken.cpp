/*
 * Loads, creates and compares the secret a phone must present. loadOrCreate checks the folder
 * first, because whoever can write there can replace the file, and only then reads the stored
 * token or writes a random one. Text from a file and text given directly both pass through
 * fromText, so the same limits hold for both. Failures return an empty optional or false with the
 * message in *error, which is written without a null check, so callers must supply it.
 */
#include "PairingToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/sys/PrivateFiles.h"
#include "platform/sys/UserPaths.h"
#include "vcam-link/SecureRandom.h"
#include "vcam-link/UniqueFd.h"

namespace vcamhost {

namespace {

bool isPrintableAscii(std::string_view text) {
  for (const char c : text) {
    // Space (0x20) is refused along with the control characters. Bytes from 0x80 up fail whichever
    // way the platform treats char: signed they are negative and caught by the first test,
    // unsigned by the second.
    if (c <= 0x20 || c >= 0x7F) {
      return false;
    }
  }
  return true;
}

// Works on the text alone: "token" gives ".", "/token" gives "/", and "/a/b/token" gives "/a/b".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string PairingToken::defaultPath() {
  const std::string config = platform::configDir();
  // Empty is passed on rather than turned into a path below the root; loadOrCreate answers an
  // empty path with its own message.
  return config.empty() ? std::string() : config + "/vcam-host/pairing-token";
}

std::optional<PairingToken> PairingToken::fromText(std::string_view text, std::string* error) {
  if (text.size() < kMinLength || text.size() > 256 || !isPrintableAscii(text)) {
    *error = "a pairing token must be 16 to 256 printable ASCII characters without spaces";
    return std::nullopt;
  }
  return PairingToken(std::string(text));
}

std::optional<PairingToken> PairingToken::readFile(const std::string& path, std::string* error) {
  // Non-blocking: a FIFO or a device at the name must not hold the host before it is refused.
  vclink::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    *error = "cannot open the pairing token file " + path + ": " + std::generic_category().message(errno);
    return std::nullopt;
  }
  struct stat info {};
  // The open descriptor is examined, not the path, so the file that passes these checks is the
  // very one read below, even if the name is pointed elsewhere meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "the pairing token file " + path + " is not a regular file";
    return std::nullopt;
  }
  // A secret that others can read, or that someone else owns, cannot be trusted to be ours.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    *error = "the pairing token file " + path + " must belong to you and be private (chmod 600)";
    return std::nullopt;
  }
  char buffer[512];
  std::string text;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      *error = "cannot read the pairing token file " + path + ": " + std::generic_category().message(errno);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
    // Bounds the memory a huge file can take: with 512-byte reads, at most 1536 bytes are
    // gathered.
    if (text.size() > 1024) {
      break;
    }
  }
  // Removes the newline that loadOrCreate writes and line ends or spaces an editor may leave.
  // Blanks at the front or in the middle stay and make fromText refuse the text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  std::string why;
  std::optional<PairingToken> token = fromText(text, &why);
  if (!token) {
    *error = "the pairing token file " + path + " holds no valid token (" + why + "); remove it to make a new one";
  }
  return token;
}

bool PairingToken::checkFolder(const std::string& folder, Folder kind, std::string* error) {
  if (kind == Folder::OURS) {
    int cause = 0;
    if (!platform::makeOwnerOnlyDir(folder, &cause)) {
      *error = "cannot make the private folder " + folder + ": " + std::generic_category().message(cause);
      return false;
    }
    return true;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error =
        "the folder of the pairing token file " + folder + " does not exist; create it or give another --token-file";
    return false;
  }
  // 022 covers the write bits of group and others; without them only the owner's permission bits
  // allow changing entries, and the folder is left as it is.
  if ((info.st_mode & 022) == 0) {
    return true;
  }
  // Anyone who can write the folder can swap the token file: ours is narrowed, another's refused
  // (a sticky folder such as /tmp keeps others from replacing our file).
  if (info.st_uid == ::geteuid()) {
    // The mask drops just those two write bits and keeps the rest, setgid included: 02775 becomes
    // 02755.
    if (::chmod(folder.c_str(), info.st_mode & 07755) != 0) {
      *error = "cannot narrow the folder " + folder + ": " + std::generic_category().message(errno);
      return false;
    }
    return true;
  }
  if ((info.st_mode & S_ISVTX) != 0) {
    return true;
  }
  *error = "the folder of the pairing token file " + folder + " can be written by others; choose a private folder";
  return false;
}

std::optional<PairingToken> PairingToken::loadOrCreate(const std::string& path, Folder folder, bool* created,
                                                       std::string* error) {
  *created = false;
  if (path.empty()) {
    *error = "no place for the pairing token: set XDG_CONFIG_HOME or HOME, or give --token-file";
    return std::nullopt;
  }
  if (!checkFolder(folderOf(path), folder, error)) {
    return std::nullopt;
  }
  struct stat info {};
  // lstat sees a symbolic link itself, so even a dangling one counts as present and goes to
  // readFile, whose O_NOFOLLOW refuses it. Errors other than ENOENT also go there to be reported;
  // a new token is made only when the name is really absent.
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
    return readFile(path, error);
  }
  const std::optional<std::string> random = vclink::SecureRandom::bytes(kRandomBytes);
  if (!random) {
    *error = "the kernel gave no random bytes for the pairing token";
    return std::nullopt;
  }
  // 32 random bytes become 64 hex digits, well inside fromText's 16 to 256, so the stored file
  // reads back as a valid token.
  const std::string text = vclink::SecureRandom::toHex(*random);
  if (platform::writePrivateFile(path, text + "\n")) {
    *created = true;
    return PairingToken(text);
  }
  // Another host may have made it at the same moment; its token is as good as ours.
  return readFile(path, error);
}

bool PairingToken::matches(std::string_view candidate) const {
  // Time depends on the stored token's length only, never on where the texts differ.
  unsigned difference = candidate.size() == m_text.size() ? 0U : 1U;
  for (size_t i = 0; i < m_text.size(); ++i) {
    const char offered = i < candidate.size() ? candidate[i] : '\0';
    // Differing bits are gathered with OR, so no later byte can clear them: 'a' (0x61) against 'c'
    // (0x63) leaves 0x02 to the end. A shorter candidate is padded with zeros, and the unequal
    // length has already set the result to 1.
    difference |= static_cast<unsigned char>(offered ^ m_text[i]);
  }
  return difference == 0;
}

}  // namespace vcamhost
