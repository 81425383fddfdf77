// Which failures of a load may pass by trying later and which last: the one
// table of them, keyed by what the fleet observes of a load. The manual and
// the guide show the same table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"

namespace ravlon::fleet {

// Where the fleet saw a code. Only the row and the load's console lines
// carry a full status; an exit code holds its low 8 bits, so it is the key
// only when neither is there.
enum class Seen {
  kRowStatus,      // TrmDst, written by the load
  kConsoleStatus,  // a database status in one of the load's console lines
  kExitCode,       // the load's exit code
  kSignal,         // the signal that ended the load
};

enum class Side {
  kPassing,   // may pass by trying later: tried again, and the fleet may exit 75
  kAnswered,  // the terminal's own answer: tried again within the run, lasting
              // when it is still there after the run's retries
  kLasting,   // trying again cannot help
};

// One key of the table: the codes `first` to `last` seen in `seen`.
struct FailureCause {
  Seen seen;
  int32_t first;
  int32_t last;
  Side side;
  const char* why;
};

// Returns the table, in the order of the manual's.
std::span<const FailureCause> failureCauses();

// Returns the side of `code` seen in `seen`; a code the table does not name
// lasts, so that no unknown failure is requeued without end.
Side sideOf(Seen seen, int32_t code);

// Returns done when no code of `table` stands in two of its entries, and
// every entry's range is in order; otherwise the first key at fault.
Status checkCauseTable(std::span<const FailureCause> table);

// Returns the name the manual gives a place ("row status") and a side
// ("passing", "retried, then lasting", "lasting").
const char* seenName(Seen seen);
const char* sideName(Side side);

// Returns the database status of the last of the load's console lines that
// carry one ("Datenbankverbindung fehlgeschlagen, Fehler: N", "DbTabelle
// kann nicht geoeffnet werden, Fehler : N", the site table's two lines and
// "Ende des Ladens nicht gespeichert, Fehler: N") in `output`.
std::optional<int32_t> consoleStatusOf(std::string_view output);

}  // namespace ravlon::fleet
