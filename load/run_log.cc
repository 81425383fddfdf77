#include "load/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/files.h"
#include "base/interrupt.h"

namespace ravlon {
namespace {

// The rollover waits for another run's lock at most this long; a run that
// gives up leaves the rollover to its next line.
constexpr int64_t kLockWaitMillis = 2000;

// Room for the stored form of every line the tool formats (199 characters,
// each LF stored as CR LF, the line end): a line is written from the stack,
// and only a longer text takes the heap.
constexpr std::size_t kStoredLineBytes = 2 * kLineBufferChars + 2;

// Writes the text as stored in text mode, every LF as CR LF and a CR LF at
// its end, to `out`, which has room for it; returns its length.
std::size_t toTextMode(std::string_view text, char* out) {
  char* at = out;
  for (;;) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    const std::size_t plain =
        found == nullptr ? text.size() : static_cast<const char*>(found) - text.data();
    std::memcpy(at, text.data(), plain);
    at += plain;
    *at++ = '\r';
    *at++ = '\n';
    if (found == nullptr) return static_cast<std::size_t>(at - out);
    text.remove_prefix(plain + 1);
  }
}

// Returns how many bytes the text takes in text mode.
std::size_t textModeSize(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (char c : text) size += c == '\n' ? 1 : 0;
  return size;
}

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

void RunLog::writeLog(std::string_view text) const {
  if (logPath_.empty()) return;
  char line[kStoredLineBytes];
  std::string longer;
  char* out = line;
  if (text.size() > kLineBufferChars && textModeSize(text) > sizeof line) {
    longer.resize(textModeSize(text));
    out = longer.data();
  }
  const std::string_view stored(out, toTextMode(text, out));
  File file;
  if (openForAppending(logPath_, file) != FileStatus::kOk) return;
  // The size after the write, from the file's own offset: appending puts it
  // at the end.
  const int64_t size = file.writeAll(stored) ? file.position() : -1;
  FileIdentity written;
  const bool over = size > kRolloverSize && file.identity(written);
  file.close();
  if (over) rollOver(written);
}

void RunLog::rollOver(const FileIdentity& written) const {
  // Runs that share the log may all find it over the size at once. Under an
  // advisory lock on a separate file (the log's own name moves with the
  // rename), only the run that still finds the file it wrote at the log's
  // path, and still over the size, rolls over; the others leave the new log
  // and the fresh backup alone. The path is looked at without following a
  // link: a link put there since is never moved.
  File lock;
  if (openLockFile(lockPath_, lock) != FileStatus::kOk) return;  // retried by the next line
  if (!lock.lockExclusive(boundedByEndPath(kLockWaitMillis))) return;
  FileIdentity current;
  int64_t size = 0;
  if (linkIdentity(logPath_, current, size) == FileStatus::kOk && current == written &&
      size > kRolloverSize) {
    removeFile(backupPath_);
    renameFile(logPath_, backupPath_);
  }
}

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
