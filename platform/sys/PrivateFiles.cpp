/*
 * Creates folders and files with owner-only modes and removes files, looking at names with lstat
 * so that a link is seen as a link. makeOwnerOnlyDir() and replacePrivateFile() build on
 * makePrivateDirs() and writePrivateFile() and report the errno those leave, so cleanup on their
 * failure paths must not disturb it.
 */
#include "PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool makePrivateDirs(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  std::string::size_type position = 0;
  while (position != std::string::npos) {
    // Each round takes a longer prefix: "/a/b" gives "/a", then "/a/b" when no slash is left.
    // Searching from position + 1 skips the leading slash.
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    if (prefix.empty()) {
      continue;
    }
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) == 0) {
      // A link in a parent the user owns is the user's choice; only the last element must be a real folder.
      if (position == std::string::npos && !S_ISDIR(info.st_mode)) {
        return false;
      }
      continue;
    }
    // EEXIST means the name appeared after the lstat above; the lstat after the loop decides
    // whether the path ends in a folder.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
  }
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writePrivateFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      // The close and unlink below may change errno, so the cause is saved first. A write of 0
      // bytes sets no errno and counts as EIO.
      const int cause = result < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      errno = cause;
      return false;
    }
    written += static_cast<size_t>(result);
  }
  // A close can report a write error that was delayed until then, so the file is removed here too.
  if (::close(fd) != 0) {
    const int cause = errno;
    ::unlink(path.c_str());
    errno = cause;
    return false;
  }
  return true;
}

namespace {
bool fail(int* error, int cause) {
  if (error != nullptr) {
    *error = cause;
  }
  return false;
}
}  // namespace

bool makeOwnerOnlyDir(const std::string& path, int* error) {
  // makePrivateDirs can fail without a failing system call, as for an empty path; errno then stays
  // 0 and ENOTDIR is reported.
  errno = 0;
  if (!makePrivateDirs(path)) {
    return fail(error, errno != 0 ? errno : ENOTDIR);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail(error, errno);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(error, EPERM);
  }
  // Mode 0755 masked with 077 leaves 055, so that folder is narrowed; 0700 leaves 0 and skips the
  // chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return fail(error, errno);
  }
  return true;
}

bool replacePrivateFile(const std::string& path, std::string_view bytes, int* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return fail(error, S_ISLNK(info.st_mode) ? ELOOP : EEXIST);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(error, errno);
    }
  }
  // Exclusive and not following links: whatever appeared at the name since the check makes this fail.
  if (!writePrivateFile(path, bytes)) {
    return fail(error, errno);
  }
  return true;
}

bool removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    return true;
  }
  return errno == ENOENT;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace platform
