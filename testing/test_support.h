// Small helpers for tests that work on real files.
#pragma once

#include <functional>
#include <string>

namespace ravlon::testing {

// The separator of the paths the tool builds (Windows has its own).
#ifdef _WIN32
inline constexpr const char* kPathSeparator = "\\";
#else
inline constexpr const char* kPathSeparator = "/";
#endif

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
  std::string file(const std::string& name) const { return path_ + kPathSeparator + name; }

 private:
  std::string path_;
};

// Returns the whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes `content` to `path`, replacing it; returns false on failure.
bool writeFile(const std::string& path, const std::string& content);
// Returns true when a file (of any kind) exists at `path`.
bool fileExists(const std::string& path);

#ifndef _WIN32
// The user nobody, whom tests running as root act as.
inline constexpr unsigned kNobody = 65534;

// Returns the exit status of `body` run in a child process as user nobody
// (as this user when the test does not run as root); -1 when it did not exit.
int asNobody(const std::function<int()>& body);
#endif

}  // namespace ravlon::testing
