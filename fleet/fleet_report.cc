/*
 * Turns a terminal's outcome into one line of JSON and writes such lines to a file. reportLine
 * first settles which facts of the latest try are known, then writes null for the others, so that
 * a reader finds nearly the same keys in every line. The line has to be built no later than the
 * observer's finished call, because the scheduler drops the result line and the output right after
 * it.
 */
#include "fleet/fleet_report.h"

#include <cstdio>

#include "base/checked_path.h"
#include "fleet/fleet_text.h"

namespace ravlon::fleet {
namespace {

// The end of a failed load's output kept in the report.
constexpr std::size_t kReportOutputBytes = 2048;

// Expects UTF-8, so Latin-1 text is converted by the caller; jsonEscaped supplies only what stands
// between the quotes.
std::string quoted(const std::string& utf8) {
  std::string text(1, '"');
  text.append(jsonEscaped(utf8));
  text.push_back('"');
  return text;
}

}  // namespace

// leftRunning is tested first: the scheduler also counts a try and sets a failed verdict for such
// a load, which would otherwise be named failed.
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
  line += ",\"tries\":" + std::to_string(outcome.tries);
  if (outcome.tries > 0) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f",
                  static_cast<double>(load.durationMillis) / 1000.0);
    line += ",\"start\":" + quoted(isoLocalTime(load.startMillis));
    line += ",\"duration\":" + (ran ? std::string(duration) : "null");
  } else {
    line += ",\"start\":null,\"duration\":null";
  }
  line += ",\"exit\":" + (ran && load.exited ? std::to_string(load.exitCode) : "null");
  line += ",\"signal\":" + (ran && !load.exited ? std::to_string(load.signal) : "null");
  line += ",\"result\":" + (ran ? quoted(latin1ToUtf8(load.resultLine)) : "null");
  const RowRead& row = load.after;
  // A start error does not rule the row out: the scheduler then copies the row read before the try
  // into `after`, so its status shows although exit and result are null.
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
  // Cut before the conversion, while each character is still one byte, so none is split: a
  // 3000-byte tail loses its first 952 bytes.
  if (output.size() > kReportOutputBytes) output.remove_prefix(output.size() - kReportOutputBytes);
  line += ",\"output\":" + quoted(latin1ToUtf8(output));
  line += "}\r\n";
  return line;
}

Status ReportFile::open(const std::string& path) {
  CheckedPath checked;
  std::string error;
  FileStatus status = checked.resolve(path, CheckedPath::LastLink::kRefuse, error);
  if (status == FileStatus::kOk) status = checked.openForRewriting(file_, error);
  switch (status) {
    case FileStatus::kOk:
      return Status::done();
    // Only the start of the error text tells a dangling link from a missing folder, so this case
    // depends on CheckedPath's wording.
    case FileStatus::kMissing:
      // A link on the way that leads nowhere says so itself.
      if (error.rfind("the symbolic link ", 0) == 0) return Status::failed(error);
      return Status::failed("its folder does not exist");
    default:
      return Status::failed(error);
  }
}

bool ReportFile::write(const std::string& line) {
  return file_.writeAll(line);
}

}  // namespace ravlon::fleet
