// How one load of a terminal ended, and whether it counts as loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/input/row_read.h"
#include "fleet/words/failure_causes.h"

namespace ravlon::fleet {

// One run of ravlon-load for one terminal.
struct LoadTry {
  int64_t startMillis = 0;     // wall clock, milliseconds since the epoch
  int64_t durationMillis = 0;  // from start to exit
  int startError = 0;          // errno when ravlon-load could not be started
  bool exited = false;         // ended by exit(); otherwise by `signal`
  int exitCode = 0;
  int signal = 0;
  bool interrupted = false;  // the fleet asked it to stop
  bool killed = false;       // and killed it when it had not ended within the bound
  // The database status of a failed connect, from the load's line
  // "Datenbankverbindung fehlgeschlagen, Fehler: N"; its exit code holds only
  // the low 8 bits.
  std::optional<int32_t> databaseStatus;
  // The database status of the last console line of the load that carries
  // one (consoleStatusOf): the connect's, the entry collection's or the end
  // mark's.
  std::optional<int32_t> consoleStatus;
  std::string resultLine;  // the last line of its standard output
  std::string outputTail;  // the end of its standard output, bounded
  RowRead before;
  RowRead after;
};

enum class Verdict {
  kLoaded,
  kFailed,         // may be tried again
  kFailedForGood,  // trying again cannot help: the load never got to its row
};

struct Judgement {
  Verdict verdict = Verdict::kFailed;
  std::string reason;    // empty when loaded
  bool passing = false;  // a failure that a later try may mend
};

// Returns the verdict on a load: loaded when ravlon-load exited 0, its result
// line begins with "200" and its row afterwards holds no status and is not
// active, or could not be read by the fleet. A failed load is judged by the
// table of failure causes (sideOfFailure): a passing failure is tried again
// and passing; the terminal's own answer is tried again but not passing; a
// lasting one, and a terminal without a row, is failed for good.
Judgement judgeLoad(const LoadTry& load);

// Returns the side of a failed load in the table of failure causes, keyed by
// the row's status when the load changed the row, else by the status of its
// last console line that carries one, else by its exit code; a load the
// fleet stopped is passing, one killed by a signal is keyed by the signal.
Side sideOfFailure(const LoadTry& load);

// Returns the status of the load's line "Datenbankverbindung fehlgeschlagen,
// Fehler: N" in its output, the last one when there are several.
std::optional<int32_t> databaseStatusOf(std::string_view output);

// Returns true for a database status that a later try may not meet, as the
// table of failure causes has it: too many sessions (-12516, also a role's
// or database's connection limit), no listener (-12541), the server starting
// up (-1033), a lock time-out (-54), a lost session (-3113) and the like.
bool isPassingDatabaseStatus(int32_t status);

// Returns true for a passing status that turned the load away at its login,
// before any work: the sign that the database takes no more sessions now.
bool isLoginRefusal(int32_t status);

// Returns what an exit code of ravlon-load means ("command line, secret or
// mode refused"); several causes share some codes. Empty when unknown.
std::string exitCodeMeaning(int exitCode);

// Returns what a status of ravlon-load's own (3, 4, 5, 6, 91) means, as a
// run that ends before its row names it; empty for any other status.
std::string toolStatusMeaning(int32_t status);

// Returns what a status code in a terminal's row means ("connection
// refused"); empty when unknown.
std::string rowStatusMeaning(int32_t status);

}  // namespace ravlon::fleet
