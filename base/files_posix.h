// The small helpers that the POSIX implementation files of base/ share
// (files, checked_path, replace_target); nothing outside base/ includes it.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/files.h"

namespace ravlon::files_posix {

// Returns the descriptor of an open file.
inline int fdOf(const File& file) {
  return static_cast<int>(file.handle());
}

// Returns the identity of the file that `info` describes.
inline FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  return identity;
}

// Returns "`what`: " and the system's words for `error`.
inline std::string withReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace ravlon::files_posix
