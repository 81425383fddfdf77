// Small helpers for tests that work on real files.
#pragma once

#include <string>

#include "base/files.h"

namespace ravlon::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Returns the path of `name` inside the directory.
  std::string file(const std::string& name) const { return joinPath(path_, name); }

 private:
  std::string path_;
};

// Returns the whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes `content` to `path`, replacing it; returns false on failure.
bool writeFile(const std::string& path, const std::string& content);
// Returns true when a file (of any kind) exists at `path`.
bool fileExists(const std::string& path);

}  // namespace ravlon::testing
