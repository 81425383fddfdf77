#include "run/run_log.h"

// The Windows build writes the log in run_log_windows.cc.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace ravlon {
namespace {

#ifndef _WIN32
// The rollover waits for another run's lock at most this long (2 seconds);
// a run that gives up leaves the rollover to its next line.
constexpr int kLockAttempts = 200;
constexpr useconds_t kLockPauseMicros = 10000;

// Returns the text as stored in text mode: every LF becomes CR LF.
std::string toTextMode(std::string_view text) {
  std::string stored;
  stored.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') stored.push_back('\r');
    stored.push_back(c);
  }
  stored.append("\r\n");
  return stored;
}

// Writes all bytes in one call where the system allows it; an interrupted or
// short write is continued so that no line is left half written.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
#endif

std::string vformat(const char* format, va_list args) {
  // Most texts fit the line buffer: they are formatted once, on the stack,
  // and only a longer one is formatted a second time at its full size.
  char small[kLineBufferChars + 1];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  if (static_cast<std::size_t>(needed) < sizeof small) {
    return std::string(small, static_cast<std::size_t>(needed));
  }
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace

RunLog::RunLog(std::string logPath, std::string backupPath, std::string lockPath)
    : logPath_(std::move(logPath)),
      backupPath_(std::move(backupPath)),
      lockPath_(lockPath.empty() ? logPath_ + ".lck" : std::move(lockPath)) {}

#ifndef _WIN32
void RunLog::writeLog(std::string_view text) const {
  const std::string stored = toTextMode(text);
  int fd = ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool written = writeAll(fd, stored);
  struct stat info {};
  bool sized = written && ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!sized || info.st_size <= kRolloverSize) return;
  rollOver(info.st_dev, info.st_ino);
}

void RunLog::rollOver(dev_t device, ino_t inode) const {
  // Runs that share the log may all find it over the size at once. Under an
  // advisory lock on a separate file (the log's own name moves with the
  // rename), only the run that still finds the file it wrote at the log's
  // path, and still over the size, rolls over; the others leave the new log
  // and the fresh backup alone.
  int lock = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return;  // retried by the next line
  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(kLockPauseMicros);
  }
  if (locked) {
    struct stat current {};
    if (::stat(logPath_.c_str(), &current) == 0 && current.st_dev == device &&
        current.st_ino == inode && current.st_size > kRolloverSize) {
      ::unlink(backupPath_.c_str());
      ::rename(logPath_.c_str(), backupPath_.c_str());
    }
    ::flock(lock, LOCK_UN);
  }
  ::close(lock);
}
#endif

std::string formatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = vformat(format, args);
  va_end(args);
  if (line.size() > kLineBufferChars) line.resize(kLineBufferChars);
  return line;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace ravlon
