// The reports of a night, read for the morning's page: every line of every
// report as the fleet wrote it, by terminal, with a note for each line that
// could not be taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ravlon::fleet {

// The outcome of a report line; kUnknown for a text the fleet never writes.
enum class LineOutcome { kLoaded, kFailed, kNotStarted, kLeftRunning, kUnknown };

// One line of a report. Texts are UTF-8 as the report holds them; members
// that the line lacks or gives as null are empty.
struct NightLine {
  std::size_t report = 0;      // the report's index, in the order read
  std::size_t lineNumber = 0;  // from 1
  std::string terminal;
  LineOutcome outcome = LineOutcome::kUnknown;
  std::string outcomeText;         // as the line gives it
  std::optional<int64_t> attempt;  // "attempt": the engine's attempt of the run, from 1
  std::string shard;               // "shard": "I/N" when the run was one share
  int64_t tries = 0;
  std::string start;                      // "start" as given
  std::optional<int64_t> startMillis;     // of "start", since the epoch
  std::optional<int> startOffsetMinutes;  // the UTC offset "start" gives
  std::optional<int64_t> durationMillis;
  std::optional<int64_t> exitCode;
  std::optional<int64_t> signal;
  std::optional<std::string> result;
  std::optional<int64_t> rowStatus;
  std::optional<std::string> foundActive;
  std::string reason;
  std::string output;
};

// One report as read.
struct NightReport {
  std::string label;      // its file name, as UTF-8
  std::size_t lines = 0;  // lines of the file
  std::size_t taken = 0;  // of them taken
};

// A terminal of the night, with its lines in the order read: the last one
// gives its outcome, as a later line wins when a fleet resumes.
struct NightTerminal {
  std::string name;
  std::vector<std::size_t> lines;  // indexes into NightReports::lines()
};

class NightReports {
 public:
  // Takes every line of `text`, the content of the report named `label`
  // (UTF-8). A line that is no report line (not a flat JSON object, no
  // terminal or outcome, longer than 1 MiB, cut short without its line
  // end) is passed over with a note; a line with an outcome the fleet
  // never writes is taken as kUnknown, with a note; a member of the wrong
  // kind is left out, with a note.
  void read(const std::string& label, std::string_view text);

  const std::vector<NightReport>& reports() const { return reports_; }
  const std::vector<NightLine>& lines() const { return lines_; }
  // The terminals in the order first seen.
  const std::vector<NightTerminal>& terminals() const { return terminals_; }
  // The notes on lines passed over or taken in part, in the order met:
  // "report.json, line 3: no JSON object; passed over".
  const std::vector<std::string>& notes() const { return notes_; }
  // Returns the notes past the first 200, which are counted, not kept.
  std::size_t notesLeftOut() const { return notesLeftOut_; }
  // Returns the line that gives the terminal's outcome.
  const NightLine& lastLine(const NightTerminal& terminal) const {
    return lines_[terminal.lines.back()];
  }

 private:
  void note(const std::string& text);

  std::vector<NightReport> reports_;
  std::vector<NightLine> lines_;
  std::vector<NightTerminal> terminals_;
  std::unordered_map<std::string, std::size_t> byName_;
  std::vector<std::string> notes_;
  std::size_t notesLeftOut_ = 0;
};

// Returns the milliseconds since the epoch of an ISO 8601 time as the report
// writes it ("2026-12-18T10:21:21.042+01:00", the fraction optional, "Z" for
// UTC), and its UTC offset in minutes; nothing for another text.
std::optional<int64_t> readIsoTime(std::string_view text, int* offsetMinutes = nullptr);

// The last successful load of each terminal that a metrics file records:
// the terminal's name (UTF-8) to milliseconds since the epoch, 0 for a
// terminal the file records as never loaded.
using LastSuccesses = std::unordered_map<std::string, int64_t>;

// Returns the last successes recorded in the text of a metrics file.
LastSuccesses readLastSuccesses(std::string_view metricsText);

}  // namespace ravlon::fleet
