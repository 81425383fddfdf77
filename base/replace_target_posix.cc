// The replaced file on POSIX: the path resolved one name at a time as the
// kernel would, each link checked before it is followed, and every later
// step done relative to the folder's open descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "base/replace_target.h"

namespace ravlon {
namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
// What the kernel allows too, so that a loop of links ends.
constexpr int kMaxLinks = 40;
constexpr const char* kLockSuffix = ".lck";
constexpr const char* kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;

int fdOf(const File& file) {
  return static_cast<int>(file.handle());
}

FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  return identity;
}

std::string withReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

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

// Returns true when `name` is an interrupted replacement's temporary file
// of `file`: "<file>.tmp-" and six characters.
bool isTemporaryName(std::string_view name, const std::string& file) {
  const std::size_t prefix = file.size() + std::strlen(kTemporaryInfix);
  return name.size() == prefix + kTemporaryRandomChars && name.substr(0, file.size()) == file &&
         name.substr(file.size(), prefix - file.size()) == kTemporaryInfix;
}

// Returns a descriptor on a new temporary file "<file>.tmp-XXXXXX" in the
// folder, created exclusively with mode 0600; -1 with errno otherwise.
int createTemporary(int folder, const std::string& file, std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTemporaryRandomChars];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = file + kTemporaryInfix;
    for (unsigned char byte : random) name.push_back(kChars[byte % (sizeof kChars - 1)]);
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FileStatus ReplaceTarget::resolve(const std::string& path, std::string& error) {
  *this = ReplaceTarget();
  const uid_t caller = ::geteuid();
  std::deque<std::string> todo = namesOf(path);
  if (path.empty() || path[0] != '/') {
    // The working directory as the system gives it holds no link.
    const std::string here = currentDirectory();
    if (here.empty()) {
      error = withReason("cannot tell the working directory", errno);
      return FileStatus::kFailed;
    }
    std::deque<std::string> start = namesOf(here);
    todo.insert(todo.begin(), start.begin(), start.end());
  }
  // A path ending in a slash, "." or ".." names a folder, never the file.
  if (path.empty() || path.back() == '/' || todo.empty() || todo.back() == "." ||
      todo.back() == "..") {
    error = "not a regular file";
    return FileStatus::kNotRegular;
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
    error = withReason("cannot open /", errno);
    return FileStatus::kFailed;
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
        // The file itself is missing: it is created in the folder reached.
        name_ = name;
        break;
      }
      error = withReason(at, e);
      return e == ENOENT || e == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) {
        error = withReason(path, ELOOP);
        return FileStatus::kFailed;
      }
      const std::string text = linkText(here, name, static_cast<std::size_t>(info.st_size));
      struct stat target {};
      struct stat again {};
      if (::fstatat(here, name.c_str(), &target, 0) != 0) {
        const int e = errno;
        error = withReason("the symbolic link " + at + " leads nowhere", e);
        return e == ENOENT || e == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed;
      }
      // The link's text belongs to the link that was looked at: a link
      // cannot be changed, only replaced by another one.
      if (text.empty() || ::fstatat(here, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
          !(identityOf(again) == identityOf(info))) {
        error = "the symbolic link " + at + " changed while it was looked at";
        return FileStatus::kRefused;
      }
      // Root's own links lead nowhere root could not go anyway.
      if (info.st_uid != caller && info.st_uid != target.st_uid && info.st_uid != 0) {
        error = "the symbolic link " + at + " belongs to user " + std::to_string(info.st_uid) +
                ", neither the user of this run nor the owner of what it leads to";
        return FileStatus::kRefused;
      }
      if (text[0] == '/' && !startAtRoot()) {
        error = withReason("cannot open /", errno);
        return FileStatus::kFailed;
      }
      std::deque<std::string> inner = namesOf(text);
      todo.insert(todo.begin(), inner.begin(), inner.end());
      continue;
    }
    if (todo.empty()) {
      if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return FileStatus::kNotRegular;
      }
      exists_ = true;
      identity_ = identityOf(info);
      name_ = name;
      break;
    }
    if (!S_ISDIR(info.st_mode)) {
      error = withReason(at, ENOTDIR);
      return FileStatus::kMissing;
    }
    const int fd = ::openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    File folder(fd);
    FileIdentity opened;
    if (fd < 0 || !folder.identity(opened) || !(opened == identityOf(info))) {
      error = "the folder " + at + " changed while the path was resolved";
      return FileStatus::kRefused;
    }
    folders.push_back(std::move(folder));
    names.push_back(name);
  }
  path_ = (names.empty() ? "" : joined(names)) + "/" + name_;
  folder_ = std::move(folders.back());
  if (!folder_.identity(folderIdentity_)) {
    error = withReason(path_, errno);
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

bool ReplaceTarget::samePlace(const ReplaceTarget& other) const {
  return path_ == other.path_ && folderIdentity_ == other.folderIdentity_;
}

FileStatus ReplaceTarget::read(std::size_t limit, std::string& content, std::string& error) {
  content.clear();
  const int fd = ::openat(fdOf(folder_), name_.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT && !exists_) return FileStatus::kOk;
    const bool changed = e == ELOOP || e == ENOENT;
    error = changed ? "the file changed since its path was resolved"
                    : withReason("cannot read the file", e);
    return changed ? FileStatus::kRefused : FileStatus::kFailed;
  }
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = withReason("cannot read the file", errno);
    return FileStatus::kFailed;
  }
  if (!exists_ || !(identityOf(info) == identity_) || !S_ISREG(info.st_mode)) {
    error = "the file changed since its path was resolved";
    return FileStatus::kRefused;
  }
  const FileStatus got = readRest(file, limit, content);
  if (got == FileStatus::kTooBig) error = "file too big for a settings file";
  if (got == FileStatus::kFailed) error = withReason("cannot read the file", errno);
  return got;
}

FileStatus ReplaceTarget::openLock(File& lock, std::string& error) {
  lock = File();
  const std::string name = name_ + kLockSuffix;
  int fd = ::openat(fdOf(folder_), name.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0666);
  // Advisory locks work on a lock file that may only be read, too.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::openat(fdOf(folder_), name.c_str(), O_RDONLY | kOpenFlags);
  }
  if (fd < 0) {
    const int e = errno;
    error = std::strerror(e);
    return e == ELOOP ? FileStatus::kLink : FileStatus::kFailed;
  }
  lock = File(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    lock = File();
    error = "not a regular file";
    return FileStatus::kNotRegular;
  }
  return FileStatus::kOk;
}

int ReplaceTarget::removeLeftovers() {
  // The listing gets a descriptor of its own; the folder's stays open.
  const int listing = ::openat(fdOf(folder_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  struct CloseListing {
    void operator()(DIR* entries) const { ::closedir(entries); }
  };
  std::unique_ptr<DIR, CloseListing> entries(::fdopendir(listing));
  if (!entries) {
    ::close(listing);
    return 0;
  }
  const uid_t caller = ::geteuid();
  int removed = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!isTemporaryName(entry->d_name, name_)) continue;
    struct stat info {};
    if (::fstatat(fdOf(folder_), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != caller) continue;
    if (::unlinkat(fdOf(folder_), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

FileStatus ReplaceTarget::replace(std::string_view content, std::string& error) {
  const int folder = fdOf(folder_);
  struct stat info {};
  if (::fstatat(folder, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!exists_ || !S_ISREG(info.st_mode) || !(identityOf(info) == identity_)) {
      error = "the file changed since its path was resolved";
      return FileStatus::kRefused;
    }
  } else if (const int e = errno; e != ENOENT || exists_) {
    error = e == ENOENT ? "the file changed since its path was resolved"
                        : withReason("cannot look at the file", e);
    return e == ENOENT ? FileStatus::kRefused : FileStatus::kFailed;
  }

  std::string temporary;
  const int fd = createTemporary(folder, name_, temporary);
  if (fd < 0) {
    error = withReason("cannot create a temporary file beside it", errno);
    return FileStatus::kFailed;
  }
  auto fail = [&](FileStatus status, const char* what) {
    error = withReason(what, errno);
    ::close(fd);
    ::unlinkat(folder, temporary.c_str(), 0);
    return status;
  };
  // Owner and group first: a change of owner clears the set-id bits that
  // the mode then restores. A new file is the owner's only.
  if (exists_ && ::fchown(fd, info.st_uid, info.st_gid) != 0) {
    return fail(FileStatus::kRefused, "cannot keep the owner and group of the file");
  }
  if (::fchmod(fd, exists_ ? (info.st_mode & 07777) : 0600) != 0) {
    return fail(FileStatus::kRefused, "cannot keep the access rights of the file");
  }
  File written(fd);
  if (!written.writeAll(content) || ::fsync(fd) != 0) {
    error = withReason("cannot write the temporary file", errno);
    written.close();
    ::unlinkat(folder, temporary.c_str(), 0);
    return FileStatus::kFailed;
  }
  if (!written.close()) {
    error = withReason("cannot write the temporary file", errno);
    ::unlinkat(folder, temporary.c_str(), 0);
    return FileStatus::kFailed;
  }
  if (::renameat(folder, temporary.c_str(), folder, name_.c_str()) != 0) {
    error = withReason("cannot replace the file", errno);
    ::unlinkat(folder, temporary.c_str(), 0);
    return FileStatus::kFailed;
  }
  // Makes the rename itself durable (a folder held for its path only is
  // opened for reading to be synced).
  const int sync = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync >= 0) {
    ::fsync(sync);
    ::close(sync);
  }
  return FileStatus::kOk;
}

}  // namespace ravlon
