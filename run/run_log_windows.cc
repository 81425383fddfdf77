// The run log's file work in the Windows build: each line appended under a
// lock that serializes all runs, the rollover with MoveFileEx under the lock
// file beside the log.
#include "run/run_log.h"
#include "run/windows_file.h"

namespace ravlon {

namespace {

// The rollover waits for another run's lock at most this long; a run that
// gives up leaves the rollover to its next line.
constexpr int kLockWaitMillis = 2000;

// Returns the text as stored: every LF becomes CR LF, and a CR LF ends it.
std::string storedLine(std::string_view text) {
  std::string stored;
  stored.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') stored.push_back('\r');
    stored.push_back(c);
  }
  stored.append("\r\n");
  return stored;
}

// Moves the log to the backup unless another run already has: under the
// lock file, only the run that still finds the file it wrote at the log's
// path, and still over the size, rolls over.
void rollLogOver(const RunLog& log, const win32::FileIdentity& written) {
  win32::FileHandle lock;
  if (win32::openRegular(log.lockPath(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, lock) !=
          win32::OpenStatus::kOpened &&
      win32::openRegular(log.lockPath(), GENERIC_READ, OPEN_EXISTING, lock) !=
          win32::OpenStatus::kOpened) {
    return;  // retried by the next line
  }
  if (!win32::lockExclusive(lock.get(), kLockWaitMillis)) return;
  win32::FileIdentity current;
  if (win32::identityAt(log.logPath(), current) && current == written &&
      current.size > kRolloverSize) {
    ::MoveFileExA(log.logPath().c_str(), log.backupPath().c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}  // the lock ends with its handle

}  // namespace

void RunLog::writeLog(std::string_view text) const {
  const std::string stored = storedLine(text);
  win32::FileHandle file;
  if (win32::openRegular(logPath_, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS, file) !=
      win32::OpenStatus::kOpened) {
    return;
  }
  const int64_t size = win32::appendLocked(file.get(), stored);
  win32::FileIdentity written;
  if (size <= kRolloverSize || !win32::identityOf(file.get(), written)) return;
  file.reset();
  rollLogOver(*this, written);
}

}  // namespace ravlon
