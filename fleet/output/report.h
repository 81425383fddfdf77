// The report: every terminal's outcome as one JSON object a line, UTF-8.
#pragma once

#include <string>

#include "base/files.h"
#include "base/status.h"
#include "fleet/schedule/runner.h"
#include "fleet/words/outcome_names.h"

namespace ravlon::fleet {

// Returns the outcome of a terminal as its report line gives it.
const char* outcomeName(const TerminalOutcome& outcome);

// Returns the report line of a terminal, ending in CR LF:
//   {"terminal":"t1","outcome":"loaded","tries":1,"attempt":1,
//    "start":"2026-12-18T10:21:21.042+01:00",
//    "duration":1.234,"exit":0,"signal":null,"result":"200 gespeichert",
//    "row_status":null,"row_active":false,"found_active":null,"reason":"","output":""}
// "tries" counts the terminal's tries in every attempt of the night (those
// of the reports resumed and this fleet's), "attempt" is this fleet's.
// "outcome" is "loaded", "failed", "left running" (a second signal ended
// the fleet during the load: duration, exit, result and the row null) or
// "not started" (start, duration, exit, result and the row then null).
// Texts of ravlon-load are converted from
// Latin-1; "output" holds the end of its standard output when it failed.
// "found_active" gives the row's time when the row was still marked active
// as the fleet came to load it.
// A row that the fleet could not read after the last try adds
// "row_confirmed":false and "row_read_status" (the read's status) behind
// "row_active", which is then null, as "row_status" is.
std::string reportLine(const TerminalOutcome& outcome);

// The report file, written a line at a time as outcomes become final, so
// that a fleet ended at once still leaves what it had. It is held locked
// while it is open: a second fleet given the same report is refused instead
// of mixing its lines into it, or emptying it.
class ReportFile {
 public:
  // Opens the report at `path` as the run log is opened: no symbolic link
  // at its name followed, no wait on a FIFO, a regular file only, created
  // with mode 0666 less the umask; then locked and emptied. A link in a
  // folder of the path is followed only as CheckedPath allows. Fails with
  // the reason otherwise (another fleet holding it locked among them),
  // having touched nothing.
  Status open(const std::string& path);
  // Opens and locks the report at `path` as open does, but keeps what it
  // holds, which goes to `text` (a new report is created empty); fails as
  // open does, or when the report holds more than `limit` bytes. The lines
  // written then follow the last whole line.
  Status openForAppending(const std::string& path, std::size_t limit, std::string& text);
  // Cuts from a report opened for appending a last line without its line
  // end (the fleet writing it was killed), so that the next line is whole;
  // `cut` tells whether there was one. Returns false when the cut failed.
  bool cutTornLine(bool& cut);
  // Returns false when the line could not be written whole.
  bool write(const std::string& line);
  bool isOpen() const { return file_.isOpen(); }
  // Returns false when closing the file failed (a write that the file
  // system refused late); the file is closed in any case.
  bool close() { return file_.close(); }

 private:
  Status openLocked(const std::string& path, bool read);

  File file_;
  int64_t wholeLines_ = 0;  // bytes up to the last line end, when appending
  int64_t size_ = 0;        // bytes held when opened for appending
};

}  // namespace ravlon::fleet
