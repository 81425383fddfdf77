/*
 * Turns a terminal's outcome into one JSON line, and separately keeps the locked file that such
 * lines go to. ReportFile either empties the report on opening or reads back what it holds and
 * remembers where the last whole line ends. In the second case cutTornLine has to run before the
 * first write, or a new line would be joined to a torn one.
 */
#include "fleet/output/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/checked_path.h"
#include "fleet/input/named_file.h"
#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// The end of a failed load's output kept in the report.
constexpr std::size_t kReportOutputBytes = 2048;

// The text must already be UTF-8; callers convert Latin-1 first.
std::string quoted(const std::string& utf8) {
  std::string text(1, '"');
  text.append(jsonEscaped(utf8));
  text.push_back('"');
  return text;
}

}  // namespace

// The order of the tests matters: the verdict counts only once a load was tried and has ended.
// `tries` covers this fleet alone, so a terminal with two earlier tries and none now is "not
// started", though its line gives "tries" as 2.
const char* outcomeName(const TerminalOutcome& outcome) {
  if (outcome.leftRunning) return kOutcomeRunning;
  if (outcome.tries == 0) return kOutcomeNotStarted;
  return outcome.judgement.verdict == Verdict::kLoaded ? kOutcomeLoaded : kOutcomeFailed;
}

std::string reportLine(const TerminalOutcome& outcome) {
  const LoadTry& load = outcome.last;
  // A load left running has no end yet: no exit, result or row after it.
  const bool ran = outcome.tries > 0 && load.startError == 0 && !outcome.leftRunning;
  const bool loaded = ran && outcome.judgement.verdict == Verdict::kLoaded;
  std::string line = "{\"terminal\":" + quoted(nameAsUtf8(outcome.name));
  line += ",\"outcome\":\"" + std::string(outcomeName(outcome)) + "\"";
  line += ",\"tries\":" + std::to_string(outcome.earlierTries + outcome.tries);
  line += ",\"attempt\":" + std::to_string(outcome.attempt);
  if (outcome.tries > 0) {
    // Milliseconds are written as seconds with three decimals: 1234 becomes 1.234.
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f",
                  static_cast<double>(load.durationMillis) / 1000.0);
    line += ",\"start\":" + quoted(isoLocalTime(load.startMillis));
    // A load that failed to start has a start time but no duration.
    line += ",\"duration\":" + (ran ? std::string(duration) : "null");
  } else {
    line += ",\"start\":null,\"duration\":null";
  }
  // When the load ran, exactly one of "exit" and "signal" is a number; otherwise both are null.
  line += ",\"exit\":" + (ran && load.exited ? std::to_string(load.exitCode) : "null");
  line += ",\"signal\":" + (ran && !load.exited ? std::to_string(load.signal) : "null");
  line += ",\"result\":" + (ran ? quoted(latin1ToUtf8(load.resultLine)) : "null");
  const RowRead& row = load.after;
  // This does not ask for `ran`: the row can be known even if the load could not be started.
  const bool rowKnown =
      outcome.tries > 0 && !outcome.leftRunning && row.queryStatus == 0 && row.found;
  line += ",\"row_status\":" +
          (rowKnown && row.loadStatus ? std::to_string(*row.loadStatus) : std::string("null"));
  line += ",\"row_active\":" + std::string(!rowKnown ? "null" : row.active ? "true" : "false");
  // A row the fleet could not read after the load, not even once its
  // session was open again: the outcome stands on the load alone.
  if (outcome.tries > 0 && !outcome.leftRunning && row.queryStatus != 0) {
    line += ",\"row_confirmed\":false,\"row_read_status\":" + std::to_string(row.queryStatus);
  }
  line += ",\"found_active\":" +
          (outcome.foundActiveSince ? quoted(*outcome.foundActiveSince) : std::string("null"));
  line += ",\"reason\":" + quoted(latin1ToUtf8(outcome.judgement.reason));
  std::string_view output = ran && !loaded ? std::string_view(load.outputTail) : "";
  // Cutting before the conversion keeps it on whole characters, since Latin-1 has one byte for
  // each. Of 3000 bytes the first 952 go. The UTF-8 text can then exceed 2048 bytes.
  if (output.size() > kReportOutputBytes) output.remove_prefix(output.size() - kReportOutputBytes);
  line += ",\"output\":" + quoted(latin1ToUtf8(output));
  line += "}\r\n";
  return line;
}

Status ReportFile::openLocked(const std::string& path, bool read) {
  CheckedPath checked;
  Status opened = checked.resolve(path, CheckedPath::LastLink::kRefuse);
  if (opened.ok()) opened = checked.openForUpdating(file_, read);
  switch (opened.file()) {
    case FileStatus::kOk:
      break;
    case FileStatus::kMissing:
      // A link on the way that leads nowhere says so itself.
      if (opened.reason().rfind("the symbolic link ", 0) == 0) return opened;
      // A missing report would have been created, so what is missing here is a folder.
      return Status::failed("its folder does not exist");
    default:
      return opened;
  }
  if (!file_.lockExclusive(0)) {
    // Saved first, because replacing the file closes it and may change errno.
    const int e = errno;
    file_ = File();
    if (e == EWOULDBLOCK) {
      return Status::failed(
          "another ravlon-fleet is writing it (two fleets would mix their lines in one "
          "report)");
    }
    return Status::failed(std::string("cannot lock it: ") + std::strerror(e));
  }
  return Status::done();
}

Status ReportFile::open(const std::string& path) {
  if (const Status opened = openLocked(path, false); !opened.ok()) return opened;
  // Emptied only once the lock is held, so a report that another fleet is writing keeps its lines.
  if (::ftruncate(static_cast<int>(file_.handle()), 0) != 0) {
    const int e = errno;
    file_ = File();
    return Status::failed(std::string("cannot write the file: ") + std::strerror(e));
  }
  return Status::done();
}

Status ReportFile::openForAppending(const std::string& path, std::size_t limit, std::string& text) {
  text.clear();
  if (const Status opened = openLocked(path, true); !opened.ok()) return opened;
  const FileStatus read = readRest(file_, limit, text);
  if (read != FileStatus::kOk) {
    // The error text is built before the file is dropped, while the cause can still be asked for.
    const std::string error = read == FileStatus::kTooBig ? "larger than " + limitText(limit)
                                                          : "cannot read it: " + lastFileError();
    text.clear();
    file_ = File();
    return Status::failed(error);
  }
  size_ = static_cast<int64_t>(text.size());
  const std::size_t end = text.rfind('\n');
  // For "a", CR, LF, "bc" the size is 5 and the last line end is at index 2, so whole lines take 3
  // bytes. Without any line end the whole content counts as torn.
  wholeLines_ = end == std::string::npos ? 0 : static_cast<int64_t>(end + 1);
  return Status::done();
}

bool ReportFile::cutTornLine(bool& cut) {
  cut = wholeLines_ < size_;
  if (!cut) return true;
  const int fd = static_cast<int>(file_.handle());
  // Truncating does not move the file position, which reading left at the old end. Without the
  // seek the next write would leave a gap of zero bytes.
  if (::ftruncate(fd, wholeLines_) != 0 || ::lseek(fd, wholeLines_, SEEK_SET) < 0) return false;
  // With both sizes equal again, a second call finds nothing to cut.
  size_ = wholeLines_;
  return true;
}

bool ReportFile::write(const std::string& line) {
  // Adds no line end; the line must bring its own, as reportLine's does.
  return file_.writeAll(line);
}

}  // namespace ravlon::fleet
