#include "SdpFileFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sys/PrivateFiles.h"
#include "platform/sys/UserPaths.h"

namespace {

constexpr const char* kFolderName = "/Ombrix";
constexpr const char* kFilePrefix = "/ombrix_";
constexpr const char* kFileSuffix = ".sdp";

struct Held {
  std::mutex lock;                   // also orders a write's folder creation against a removal's rmdir
  std::map<std::string, int> files;  // path -> the descriptor that holds its lock
};

Held& held() {
  static Held instance;
  return instance;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A descriptor of the regular file of this user at `file`, locked; -1 when it is not one or is locked elsewhere.
int lockFile(const std::string& file, int operation) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat opened {};
  struct stat named {};
  // The name must still lead to what was opened and locked: a removal may have come in between.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
      ::flock(fd, operation) != 0 || ::lstat(file.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Lets go of the locks of files that someone deleted without us, so that the descriptors never pile up.
void forgetDeleted(Held& h) {
  for (auto entry = h.files.begin(); entry != h.files.end();) {
    struct stat info {};
    if (::fstat(entry->second, &info) != 0 || info.st_nlink == 0) {
      ::close(entry->second);
      entry = h.files.erase(entry);
    } else {
      ++entry;
    }
  }
}

void removeFolderIfEmpty() {
  const std::string folder = SdpFileFolder::path();
  if (!folder.empty()) {
    ::rmdir(folder.c_str());  // fails, as it should, while any file is in it
  }
}

}  // namespace

std::string SdpFileFolder::path() {
  const std::string base = platform::appDataDir();
  return base.empty() ? std::string() : base + kFolderName;
}

bool SdpFileFolder::isOwnFilePath(const std::string& file) {
  const std::string folder = path();
  if (folder.empty()) {
    return false;
  }
  const std::string head = folder + kFilePrefix;
  const std::string_view suffix = kFileSuffix;
  if (file.size() <= head.size() + suffix.size() || file.compare(0, head.size(), head) != 0 ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // Exactly the form we print: a signed 32-bit tick in plain decimal.
  const std::string tick = file.substr(head.size(), file.size() - head.size() - suffix.size());
  int32_t value = 0;
  const auto [end, error] = std::from_chars(tick.data(), tick.data() + tick.size(), value);
  return error == std::errc() && end == tick.data() + tick.size() && std::to_string(value) == tick;
}

bool SdpFileFolder::write(const std::string& file, std::string_view text, int* error) {
  const std::string folder = path();
  if (folder.empty() || !isOwnFilePath(file)) {
    if (error != nullptr) {
      *error = ENOENT;
    }
    return false;
  }
  Held& h = held();
  std::lock_guard<std::mutex> guard(h.lock);
  forgetDeleted(h);
  // Twice at most: another process's start may take the fresh file for a leftover before it is locked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!platform::makeOwnerOnlyDir(folder, error) || !platform::replacePrivateFile(file, text, error)) {
      return false;
    }
    const int fd = lockFile(file, LOCK_SH | LOCK_NB);
    if (fd >= 0) {
      const auto [place, inserted] = h.files.emplace(file, fd);
      if (!inserted) {
        ::close(place->second);
        place->second = fd;
      }
      return true;
    }
  }
  if (error != nullptr) {
    *error = EAGAIN;
  }
  return false;
}

bool SdpFileFolder::remove(const std::string& file) {
  if (!isOwnFilePath(file)) {
    return false;
  }
  Held& h = held();
  std::lock_guard<std::mutex> guard(h.lock);
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    ::unlink(file.c_str());
  }
  const auto found = h.files.find(file);
  if (found != h.files.end()) {
    ::close(found->second);
    h.files.erase(found);
  }
  removeFolderIfEmpty();
  return ::lstat(file.c_str(), &info) != 0;
}

size_t SdpFileFolder::removeLeftovers() {
  const std::string folder = path();
  if (folder.empty()) {
    return 0;
  }
  Held& h = held();
  std::lock_guard<std::mutex> guard(h.lock);
  size_t removed = 0;
  {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
      return 0;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirFd));
    if (!dir) {
      ::close(dirFd);
      return 0;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string file = folder + "/" + entry->d_name;
      if (!isOwnFilePath(file)) {
        continue;
      }
      // A live host, this one included, holds its files locked: only an unlocked one is a leftover.
      const int fd = lockFile(file, LOCK_EX | LOCK_NB);
      if (fd < 0) {
        continue;
      }
      if (::unlink(file.c_str()) == 0) {
        ++removed;
      }
      ::close(fd);
    }
  }
  removeFolderIfEmpty();
  return removed;
}
