// The checked path on POSIX: the path resolved one name at a time as the
// kernel would, each link checked before it is followed, and every later
// step done relative to the folder's open descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/checked_path.h"
#include "base/files_posix.h"
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace ravlon {
namespace {

using files_posix::fdOf;
using files_posix::identityOf;
using files_posix::withReason;

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// What the kernel allows too, so that a loop of links ends.
constexpr int kMaxLinks = 40;

// Returns `path` cut at its slashes (empty names dropped).
std::deque<std::string> namesOf(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

// Returns the text of the link `name` in the folder `folder`; empty when it
// cannot be read.
std::string linkText(int folder, const std::string& name, std::size_t size) {
  std::string text(size + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);  // the link was replaced by a longer one
  }
}

// Returns true when the folder lies in /proc, whose links to what a process
// holds open lead to the open file itself, whatever their text says.
bool inProcessFiles(int folder) {
#ifdef __linux__
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
#else
  (void)folder;
  return false;
#endif
}

// Returns the status of an open that failed with `e` on a name that was
// resolved to something that existed (`existed`).
Status changedOrFailed(int e, bool existed) {
  if (e == ELOOP || (e == ENOENT && existed)) {
    return Status::fileFailed(FileStatus::kRefused, "the file changed since its path was resolved");
  }
  return Status::fileFailed(FileStatus::kFailed, withReason("cannot open the file", e));
}

}  // namespace

Status CheckedPath::resolve(const std::string& path, LastLink lastLink) {
  *this = CheckedPath();
  const uid_t caller = ::geteuid();
  std::deque<std::string> todo = namesOf(path);
  if (path.empty() || path[0] != '/') {
    // The working directory as the system gives it holds no link.
    const std::string here = currentDirectory();
    if (here.empty()) {
      return Status::fileFailed(FileStatus::kFailed,
                                withReason("cannot tell the working directory", errno));
    }
    std::deque<std::string> start = namesOf(here);
    todo.insert(todo.begin(), start.begin(), start.end());
  }
  // A path ending in a slash, "." or ".." names a folder, never the file.
  if (path.empty() || path.back() == '/' || todo.empty() || todo.back() == "." ||
      todo.back() == "..") {
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  // The folders reached, each open and each opened relative to the one
  // before it without following a link, so that nothing renamed or planted
  // on the path while it is walked can lead the walk elsewhere.
  std::vector<File> folders;
  std::vector<std::string> names;
  const auto startAtRoot = [&] {
    folders.clear();
    names.clear();
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) folders.emplace_back(fd);
    return fd >= 0;
  };
  if (!startAtRoot()) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot open /", errno));
  }
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) {
        folders.pop_back();
        names.pop_back();
      }
      continue;
    }
    const int here = fdOf(folders.back());
    const std::string at = (names.empty() ? "" : joined(names)) + "/" + name;
    struct stat info {};
    if (::fstatat(here, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int e = errno;
      if (e == ENOENT && todo.empty()) {
        // Nothing is at the last name: the file is created in the folder reached.
        name_ = name;
        break;
      }
      return Status::fileFailed(
          e == ENOENT || e == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed,
          withReason(at, e));
    }
    if (S_ISLNK(info.st_mode)) {
      if (todo.empty() && lastLink == LastLink::kRefuse) {
        return Status::fileFailed(FileStatus::kLink, "a symbolic link; name the file itself");
      }
      if (++links > kMaxLinks) {
        return Status::fileFailed(FileStatus::kFailed, withReason(path, ELOOP));
      }
      const std::string text = linkText(here, name, static_cast<std::size_t>(info.st_size));
      struct stat target {};
      struct stat again {};
      if (::fstatat(here, name.c_str(), &target, 0) != 0) {
        const int e = errno;
        return Status::fileFailed(
            e == ENOENT || e == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed,
            withReason("the symbolic link " + at + " leads nowhere", e));
      }
      // The link's text belongs to the link that was looked at: a link
      // cannot be changed, only replaced by another one.
      if (text.empty() || ::fstatat(here, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(identityOf(again) == identityOf(info))) {
        return Status::fileFailed(FileStatus::kRefused,
                                  "the symbolic link " + at + " changed while it was looked at");
      }
      // Root's own links lead nowhere root could not go anyway.
      if (info.st_uid != caller && info.st_uid != target.st_uid && info.st_uid != 0) {
        return Status::fileFailed(
            FileStatus::kRefused,
            "the symbolic link " + at + " belongs to user " + std::to_string(info.st_uid) +
                ", neither the user of this run nor the owner of what it leads to");
      }
      if (todo.empty() && lastLink == LastLink::kFollowOrDescriptor && !S_ISDIR(target.st_mode) &&
          inProcessFiles(here)) {
        // A process's open file: opened through the link, then checked to
        // be the file looked at here.
        if (!S_ISREG(target.st_mode) && !S_ISFIFO(target.st_mode)) {
          return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
        }
        throughDescriptor_ = true;
        exists_ = true;
        regular_ = S_ISREG(target.st_mode);
        identity_ = identityOf(target);
        name_ = name;
        break;
      }
      if (text[0] == '/' && !startAtRoot()) {
        return Status::fileFailed(FileStatus::kFailed, withReason("cannot open /", errno));
      }
      std::deque<std::string> inner = namesOf(text);
      todo.insert(todo.begin(), inner.begin(), inner.end());
      continue;
    }
    if (todo.empty()) {
      if (S_ISDIR(info.st_mode)) {
        return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
      }
      exists_ = true;
      regular_ = S_ISREG(info.st_mode);
      identity_ = identityOf(info);
      name_ = name;
      break;
    }
    if (!S_ISDIR(info.st_mode)) {
      return Status::fileFailed(FileStatus::kMissing, withReason(at, ENOTDIR));
    }
    const int fd = ::openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    File folder(fd);
    FileIdentity opened;
    if (fd < 0 || !folder.identity(opened) || !(opened == identityOf(info))) {
      return Status::fileFailed(FileStatus::kRefused,
                                "the folder " + at + " changed while the path was resolved");
    }
    folders.push_back(std::move(folder));
    names.push_back(name);
  }
  path_ = (names.empty() ? "" : joined(names)) + "/" + name_;
  folder_ = std::move(folders.back());
  if (!folder_.identity(folderIdentity_)) {
    return Status::fileFailed(FileStatus::kFailed, withReason(path_, errno));
  }
  return Status::done();
}

Status CheckedPath::openForReading(File& file) const {
  file = File();
  if (!exists_) {
    return Status::fileFailed(FileStatus::kMissing, std::strerror(ENOENT));
  }
  // The open waits for no writer of a FIFO; the reads do.
  const int fd = ::openat(fdOf(folder_), name_.c_str(),
                          O_RDONLY | kOpenFlags | (throughDescriptor_ ? 0 : O_NOFOLLOW));
  if (fd < 0) return changedOrFailed(errno, exists_);
  File opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot open the file", errno));
  }
  if (!(identityOf(info) == identity_)) {
    return Status::fileFailed(FileStatus::kRefused, "the file changed since its path was resolved");
  }
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot open the file", errno));
  }
  file = std::move(opened);
  return Status::done();
}

Status CheckedPath::openForRewriting(File& file) const {
  if (Status opened = openForUpdating(file, false); !opened.ok()) return opened;
  // Emptied only once it is known to be a regular file.
  if (::ftruncate(fdOf(file), 0) != 0) {
    Status failed =
        Status::fileFailed(FileStatus::kFailed, withReason("cannot write the file", errno));
    file = File();
    return failed;
  }
  return Status::done();
}

Status CheckedPath::openForUpdating(File& file, bool read) const {
  file = File();
  const int fd = ::openat(fdOf(folder_), name_.c_str(),
                          (read ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | kOpenFlags, 0666);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) {
      return Status::fileFailed(FileStatus::kLink, "a symbolic link; name the file itself");
    }
    // A FIFO without a reader refuses a writer that does not wait.
    if (e == ENXIO) {
      return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
    }
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot open the file", e));
  }
  File opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot open the file", errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot write the file", errno));
  }
  file = std::move(opened);
  return Status::done();
}

}  // namespace ravlon
