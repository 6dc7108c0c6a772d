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
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    written += static_cast<size_t>(result);
  }
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return false;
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
