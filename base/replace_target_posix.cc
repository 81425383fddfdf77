// The replaced file on POSIX: the path resolved by CheckedPath, and every
// later step done relative to the folder's open descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/checked_path.h"
#include "base/files_posix.h"
#include "base/replace_target.h"

namespace ravlon {
namespace {

using files_posix::fdOf;
using files_posix::identityOf;
using files_posix::withReason;

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
constexpr const char* kLockSuffix = ".lck";
constexpr const char* kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;

// Returns the refusal of a file that is no longer the one resolved.
Status changedSinceResolved() {
  return Status::fileFailed(FileStatus::kRefused, "the file changed since its path was resolved");
}

// Returns true when the name `name` in `folder` is the file open at `fd`.
bool nameLeadsTo(int folder, const char* name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         identityOf(named) == identityOf(opened);
}

// Returns true when `name` is an interrupted replacement's temporary file
// of `file`: "<file>.tmp-" and six characters.
bool isTemporaryName(std::string_view name, const std::string& file) {
  const std::size_t prefix = file.size() + std::strlen(kTemporaryInfix);
  return name.size() == prefix + kTemporaryRandomChars && name.substr(0, file.size()) == file &&
         name.substr(file.size(), prefix - file.size()) == kTemporaryInfix;
}

// Returns a descriptor on a new temporary file "<file>.tmp-XXXXXX" in the
// folder, created exclusively with mode 0600 and locked until it is closed;
// -1 with errno otherwise. The lock tells a later removeLeftovers that its
// writer is alive: one that finds the file unlocked may remove it, so the
// name is checked once the lock is held.
int createTemporary(int folder, const std::string& file, std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTemporaryRandomChars];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = file + kTemporaryInfix;
    for (unsigned char byte : random) name.push_back(kChars[byte % (sizeof kChars - 1)]);
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fd;
    // A file system without locks leaves the file unlocked, and a later
    // removeLeftovers, which removes only what it could lock, passes it over.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((locked || errno != EWOULDBLOCK) && nameLeadsTo(folder, name.c_str(), fd)) return fd;
    // Taken for a leftover and removed before it was locked: another name.
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Status ReplaceTarget::resolve(const std::string& path) {
  *this = ReplaceTarget();
  CheckedPath checked;
  if (Status resolved = checked.resolve(path, CheckedPath::LastLink::kFollow); !resolved.ok()) {
    return resolved;
  }
  if (checked.exists() && !checked.regular()) {
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  path_ = checked.path();
  name_ = checked.name();
  folderIdentity_ = checked.folderIdentity();
  exists_ = checked.exists();
  identity_ = checked.identity();
  folder_ = std::move(checked).takeFolder();
  return Status::done();
}

bool ReplaceTarget::samePlace(const ReplaceTarget& other) const {
  return path_ == other.path_ && folderIdentity_ == other.folderIdentity_;
}

Status ReplaceTarget::read(std::size_t limit, std::string& content) {
  content.clear();
  const int fd = ::openat(fdOf(folder_), name_.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT && !exists_) return Status::done();
    if (e == ELOOP || e == ENOENT) return changedSinceResolved();
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot read the file", e));
  }
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot read the file", errno));
  }
  if (!exists_ || !(identityOf(info) == identity_) || !S_ISREG(info.st_mode)) {
    return changedSinceResolved();
  }
  const FileStatus got = readRest(file, limit, content);
  if (got == FileStatus::kTooBig)
    return Status::fileFailed(got, "file too big for a settings file");
  if (got == FileStatus::kFailed)
    return Status::fileFailed(got, withReason("cannot read the file", errno));
  return Status::fileFailed(got, std::string());
}

Status ReplaceTarget::openLock(File& lock) {
  lock = File();
  const std::string name = name_ + kLockSuffix;
  int fd = ::openat(fdOf(folder_), name.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0666);
  // Advisory locks work on a lock file that may only be read, too.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::openat(fdOf(folder_), name.c_str(), O_RDONLY | kOpenFlags);
  }
  if (fd < 0) {
    const int e = errno;
    return Status::fileFailed(e == ELOOP ? FileStatus::kLink : FileStatus::kFailed,
                              std::strerror(e));
  }
  lock = File(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    lock = File();
    return Status::fileFailed(FileStatus::kNotRegular, "not a regular file");
  }
  return Status::done();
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
  const int folder = fdOf(folder_);
  const uid_t caller = ::geteuid();
  int removed = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!isTemporaryName(entry->d_name, name_)) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != caller) continue;
    // A writer holds the lock on its temporary file until it is renamed:
    // only a file whose writer is gone can be locked here.
    File candidate(::openat(folder, entry->d_name, O_RDONLY | kOpenFlags));
    const int fd = fdOf(candidate);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    if (nameLeadsTo(folder, entry->d_name, fd) && ::unlinkat(folder, entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

Status ReplaceTarget::replace(std::string_view content) {
  struct stat info {};
  if (::fstatat(fdOf(folder_), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!exists_ || !S_ISREG(info.st_mode) || !(identityOf(info) == identity_)) {
      return changedSinceResolved();
    }
  } else if (const int e = errno; e != ENOENT || exists_) {
    if (e == ENOENT) return changedSinceResolved();
    return Status::fileFailed(FileStatus::kFailed, withReason("cannot look at the file", e));
  }
  // A new file is the owner's only.
  if (!exists_) return writeReplacement(content, -1, -1, 0600);
  return writeReplacement(content, static_cast<int64_t>(info.st_uid),
                          static_cast<int64_t>(info.st_gid), info.st_mode & 07777);
}

Status ReplaceTarget::publish(std::string_view content, unsigned int mode) {
  return writeReplacement(content, -1, -1, mode);
}

Status ReplaceTarget::writeReplacement(std::string_view content, int64_t owner, int64_t group,
                                       unsigned int mode) {
  const int folder = fdOf(folder_);
  std::string temporary;
  const int fd = createTemporary(folder, name_, temporary);
  if (fd < 0) {
    return Status::fileFailed(FileStatus::kFailed,
                              withReason("cannot create a temporary file beside it", errno));
  }
  // Closed, and so unlocked, only once it is renamed or removed.
  File written(fd);
  auto fail = [&](FileStatus status, const char* what) {
    Status failed = Status::fileFailed(status, withReason(what, errno));
    ::unlinkat(folder, temporary.c_str(), 0);
    return failed;
  };
  // Owner and group first: a change of owner clears the set-id bits that
  // the mode then restores.
  if (owner >= 0 && ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    return fail(FileStatus::kRefused, "cannot keep the owner and group of the file");
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return fail(FileStatus::kRefused, "cannot keep the access rights of the file");
  }
  if (!written.writeAll(content) || ::fsync(fd) != 0) {
    return fail(FileStatus::kFailed, "cannot write the temporary file");
  }
  if (::renameat(folder, temporary.c_str(), folder, name_.c_str()) != 0) {
    return fail(FileStatus::kFailed, "cannot replace the file");
  }
  // Its bytes are on the disk since the sync: the close only drops the lock.
  written.close();
  // Makes the rename itself durable (a folder held for its path only is
  // opened for reading to be synced).
  const int sync = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync >= 0) {
    ::fsync(sync);
    ::close(sync);
  }
  return Status::done();
}

}  // namespace ravlon
