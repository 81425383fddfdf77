// The rolling run log: one text file that every step of a run appends to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/compiler.h"
#include "base/files.h"
#include "base/shown_bytes.h"

namespace ravlon {

// Paths of the installation's run log, relative to the working directory,
// and the lock file beside the log that serializes the rollover of runs
// sharing it, in the platform's form.
inline constexpr auto kLogFile = fixedPath("../../Morvane_php/log/RavlonLog.txt");
inline constexpr auto kBackupFile = fixedPath("../../Morvane_php/log/RavlonLog.bak");
inline constexpr auto kLockFile = fixedPath("../../Morvane_php/log/RavlonLog.lck");
inline constexpr const char* kLogPath = kLogFile.text;
inline constexpr const char* kBackupPath = kBackupFile.text;
inline constexpr const char* kLockPath = kLockFile.text;
// A log that has grown past this many bytes becomes the backup.
inline constexpr int64_t kRolloverSize = 10485760;
// A line formatted for the log holds at most this many characters.
inline constexpr std::size_t kLineBufferChars = 199;

class RunLog {
 public:
  // `lockPath` defaults to the log's path with ".lck" appended.
  RunLog(std::string logPath, std::string backupPath, std::string lockPath = "");

  // Returns a log that writes nothing, for callers that run a step of a load
  // only to look at its result (the fleet's preview).
  static RunLog discarding() { return RunLog(); }

  // Appends `text` and a line end to the log (every line feed stored as
  // CR LF), then rolls the log over if it has grown past the rollover size.
  // A failure loses the line and is never reported.
  void writeLog(std::string_view text) const;

  const std::string& logPath() const { return logPath_; }
  const std::string& backupPath() const { return backupPath_; }
  const std::string& lockPath() const { return lockPath_; }

 private:
  RunLog() = default;
  // Moves the log to the backup unless another run already has.
  void rollOver(const FileIdentity& written) const;

  std::string logPath_;  // empty: the log writes nothing
  std::string backupPath_;
  std::string lockPath_;
};

// A log line put together from pieces on the stack, cut to the 199
// characters of the log's line buffer as formatLine cuts it.
class LineText {
 public:
  // Appends as much of `piece` as fits; returns this line.
  LineText& append(std::string_view piece) {
    const std::size_t room = kLineBufferChars - size_;
    const std::size_t n = piece.size() < room ? piece.size() : room;
    piece.copy(chars_ + size_, n);
    size_ += n;
    return *this;
  }
  // Appends as much of `piece` as fits with its control bytes shown as \xHH
  // (never half an escape); returns this line.
  LineText& appendEscaped(std::string_view piece) {
    size_ = writeEscaped(chars_, size_, kLineBufferChars, piece);
    return *this;
  }
  // Returns the line's text.
  std::string_view text() const { return std::string_view(chars_, size_); }

 private:
  char chars_[kLineBufferChars];
  std::size_t size_ = 0;
};

// Returns the printf-style formatted text cut to the 199 characters of the
// log's line buffer.
std::string formatLine(const char* format, ...) RAVLON_PRINTF_FORMAT(1, 2);

// Returns the printf-style formatted text, whatever its length (console texts).
std::string formatText(const char* format, ...) RAVLON_PRINTF_FORMAT(1, 2);

}  // namespace ravlon
