#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The per-user folder of our SDP files, which hold the SRTP key. While this process may still use a file it
// keeps it locked (a shared flock on an open descriptor), so that the start of a plug-in, in this process or
// another, removes only the files that a host killed before it could delete them left behind. Only our own
// names in our own folder are ever touched; the folder goes when it is empty. Process-wide; any thread.
class SdpFileFolder {
 public:
  // platform::appDataDir() + "/Ombrix"; empty when there is no per-user folder.
  static std::string path();
  // Whether a path has the form of a file we write: path()/ombrix_<signed 32-bit decimal>.sdp.
  static bool isOwnFilePath(const std::string& file);
  // Writes the text owner-only at `file` (one of our paths) in an owner-only folder, replacing a regular file
  // of that name, and keeps it locked. On failure *error gets errno.
  static bool write(const std::string& file, std::string_view text, int* error);
  // Deletes one of our files (a regular file of this user only) and lets its lock go; then the folder when it is
  // empty. False when a file of that path is still there afterwards.
  static bool remove(const std::string& file);
  // Deletes our files that no process holds locked, then the folder when it is empty. The number deleted.
  static size_t removeLeftovers();
};
