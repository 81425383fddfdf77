// The file seam on POSIX: the one file of the tool that calls the system's
// file functions.
#include "base/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/files.h"
#include "base/interrupt.h"

namespace ravlon {
namespace {

using files_posix::fdOf;
using files_posix::identityOf;

// Every open: no wait on a FIFO or device, no controlling terminal taken.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// Files the tool creates: read and write for all, as far as the umask allows.
constexpr mode_t kCreateMode = 0666;
// A lock held by another process is asked for again after this pause.
constexpr int kLockPauseMillis = 10;

FileStatus statusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::kMissing;
    case ELOOP:
      return FileStatus::kLink;
    case EISDIR:
    case ENXIO:  // a FIFO without a reader, a device without a driver
    case ENODEV:
      return FileStatus::kNotRegular;
    default:
      return FileStatus::kFailed;
  }
}

// Returns kOk when the open descriptor is a regular file; fills the mode.
// One statx asking for the type only: the cheapest check on every log line
// (its 256 bytes are left for statx to fill).
FileStatus checkRegular(int fd, unsigned int mask, mode_t& mode) {
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, mask, &info) != 0) return FileStatus::kFailed;
  if (!S_ISREG(info.stx_mode)) return FileStatus::kNotRegular;
  mode = info.stx_mode;
  return FileStatus::kOk;
}

// Returns kOk with `file` open on `path` (opened with `flags`) once it is
// known to be a regular file; `mode` gets its mode.
FileStatus openChecked(const std::string& path, int flags, unsigned int mask, File& file,
                       mode_t& mode) {
  file.close();
  const int fd = ::open(path.c_str(), flags | kOpenFlags, kCreateMode);
  if (fd < 0) return statusOfErrno(errno);
  const FileStatus status = checkRegular(fd, mask, mode);
  if (status != FileStatus::kOk) {
    ::close(fd);
    return status;
  }
  file = File(fd, (mode & (S_IRWXG | S_IRWXO)) != 0);
  return FileStatus::kOk;
}

}  // namespace

std::string lastFileError() {
  return std::strerror(errno);
}

int64_t File::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fdOf(*this), buffer, capacity);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool File::writeAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fdOf(*this), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int64_t File::position() {
  return ::lseek(fdOf(*this), 0, SEEK_CUR);
}

bool File::identity(FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fdOf(*this), &info) != 0) return false;
  identity = identityOf(info);
  return true;
}

bool File::lockExclusive(int64_t waitMillis) {
  // A blocking flock would be resumed after a signal (SA_RESTART): the
  // lock is tried in pauses that watch the signal's wake-up descriptor
  // instead, so that a signal ends the wait at once.
  for (int64_t waited = 0;; waited += kLockPauseMillis) {
    if (::flock(fdOf(*this), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waitMillis >= 0 && waited >= waitMillis) {
      errno = EWOULDBLOCK;
      return false;
    }
    pollfd wake{interruptWakeFd(), POLLIN, 0};
    if (::poll(&wake, wake.fd >= 0 ? 1 : 0, kLockPauseMillis) > 0) {
      errno = EINTR;
      return false;
    }
  }
}

bool File::close() {
  if (handle_ == kNoHandle) return true;
  const int result = ::close(fdOf(*this));
  handle_ = kNoHandle;
  // The descriptor is released even when close reports EINTR.
  return result == 0 || errno == EINTR;
}

FileStatus openForReading(const std::string& path, File& file) {
  mode_t mode = 0;
  return openChecked(path, O_RDONLY, STATX_TYPE | STATX_MODE, file, mode);
}

FileStatus openForAppending(const std::string& path, File& file) {
  mode_t mode = 0;
  return openChecked(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, STATX_TYPE, file, mode);
}

FileStatus openPrivateForAppending(const std::string& path, File& file) {
  file = File();
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | kOpenFlags, 0600);
  if (fd < 0) return statusOfErrno(errno);
  mode_t mode = 0;
  const FileStatus status = checkRegular(fd, STATX_TYPE, mode);
  if (status != FileStatus::kOk) {
    ::close(fd);
    return status;
  }
  file = File(fd);
  return FileStatus::kOk;
}

FileStatus openForRewriting(const std::string& path, File& file) {
  mode_t mode = 0;
  // Emptied only once it is known to be a regular file of its own.
  const FileStatus status =
      openChecked(path, O_WRONLY | O_CREAT | O_NOFOLLOW, STATX_TYPE, file, mode);
  if (status != FileStatus::kOk) return status;
  if (::ftruncate(fdOf(file), 0) != 0) {
    const int error = errno;
    file.close();
    errno = error;
    return FileStatus::kFailed;
  }
  return FileStatus::kOk;
}

FileStatus openStream(const std::string& path, File& file) {
  file = File();
  const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return statusOfErrno(errno);
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return known ? FileStatus::kNotRegular : FileStatus::kFailed;
  }
  // The open did not wait for a writer; the reads do.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return FileStatus::kFailed;
  }
  file = File(fd);
  return FileStatus::kOk;
}

void waitForWriter(const File& file) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  pollfd ready{fdOf(file), POLLIN, 0};
  ::poll(&ready, 1, -1);
}

FileStatus openStandardInput(File& file) {
  file = File();
  const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return statusOfErrno(errno);
  file = File(fd);
  return FileStatus::kOk;
}

FileStatus openLockFile(const std::string& path, File& file) {
  mode_t mode = 0;
  FileStatus status = openChecked(path, O_RDWR | O_CREAT | O_NOFOLLOW, STATX_TYPE, file, mode);
  if (status == FileStatus::kFailed && (errno == EACCES || errno == EROFS)) {
    status = openChecked(path, O_RDONLY | O_NOFOLLOW, STATX_TYPE, file, mode);
  }
  return status;
}

FileStatus linkIdentity(const std::string& path, FileIdentity& identity, int64_t& size) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return statusOfErrno(errno);
  identity = identityOf(info);
  size = info.st_size;
  return FileStatus::kOk;
}

FileStatus fileFacts(const std::string& path, Links links, FileFacts& facts) {
  facts = FileFacts();
  struct stat info {};
  const int result =
      links == Links::kFollow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return statusOfErrno(errno);
  if (S_ISREG(info.st_mode)) {
    facts.kind = FileKind::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = FileKind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    facts.kind = FileKind::kLink;
  }
  facts.identity = identityOf(info);
  return FileStatus::kOk;
}

FileStatus checkAccess(const std::string& path, unsigned rights) {
  int mode = F_OK;
  if ((rights & kMayRead) != 0) mode |= R_OK;
  if ((rights & kMayWrite) != 0) mode |= W_OK;
  if ((rights & kMayRun) != 0) mode |= X_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return FileStatus::kOk;
  return errno == ENOENT || errno == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed;
}

bool onReadOnlyFileSystem(const std::string& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

std::string executablePath() {
  // The link's text has no size of its own: read into a buffer that grows
  // until the text fits with room to spare (readlink cuts it short silently).
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

FileStatus freeSpaceFor(const std::string& path, uint64_t& bytes) {
  bytes = 0;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed;
  }
  // f_bavail: the blocks free to a user other than root, in units of f_frsize.
  bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return FileStatus::kOk;
}

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

NameMatch matchFileName(const std::string& path) {
  NameMatch match;
  match.path = path;
  struct stat info {};
  // Anything at the path itself (a dangling link too) is the file the caller
  // opens and reports on; so is a path whose folder cannot be looked into.
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return match;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return match;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return match;
  while (const dirent* entry = ::readdir(dir)) {
    if (sameIgnoringAsciiCase(entry->d_name, name)) match.names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (match.names.empty()) {
    match.kind = NameMatch::Kind::kNone;
  } else if (match.names.size() == 1) {
    match.kind = NameMatch::Kind::kOtherCase;
    match.path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + match.names[0];
  } else {
    std::sort(match.names.begin(), match.names.end());
    match.kind = NameMatch::Kind::kAmbiguous;
  }
  return match;
}

std::string currentDirectory() {
  std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  return path ? std::string(path.get()) : std::string();
}

bool readStandardInput(std::size_t limit, const char* prompt, Secret& input) {
  input.clear();
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = true;
  char chunk[4096];
  while (input.size() <= limit) {
    // A read would be resumed after a signal (SA_RESTART): the wait for
    // input watches the signal's wake-up descriptor, so that a signal ends
    // it (and the echo is restored).
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {interruptWakeFd(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if ((ready[1].revents & POLLIN) != 0) {
      ok = false;
      break;
    }
    if (ready[0].revents == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    input.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    // At a terminal the value ends with the first line.
    if (terminal && input.view().find('\n') != std::string_view::npos) break;
  }
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  wipeBytes(chunk, sizeof chunk);
  return ok && input.size() <= limit;
}

}  // namespace ravlon
