#pragma once
#include <string>
#include <string_view>

namespace platform {

// Creates every missing folder of the path owner-only (0700); an existing folder is kept as it is,
// but a symbolic link or a non-folder in the way fails. True when the folder exists afterwards.
bool makePrivateDirs(const std::string& path);
// Creates a new file owner-only (0600) with the bytes, refusing to follow a symbolic link at the name
// and refusing to replace an existing file. True when every byte was written; a failed write removes it.
bool writePrivateFile(const std::string& path, std::string_view bytes);
// Makes the folder as makePrivateDirs does, then checks that it is this user's own and owner-only: a folder of
// another owner fails, one of this user with wider rights is narrowed to 0700. On failure *error gets errno.
bool makeOwnerOnlyDir(const std::string& path, int* error = nullptr);
// Writes the bytes as writePrivateFile does, replacing a regular file of that name first (never a link or
// anything else, which fails). On failure *error gets errno.
bool replacePrivateFile(const std::string& path, std::string_view bytes, int* error = nullptr);
// Removes a file (not a folder); true when it is gone afterwards.
bool removeFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace platform
