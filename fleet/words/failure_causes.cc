/*
 * Sorts the failures of a load by whether another try can help. The key is a pair: the place where
 * a code was seen and the code itself, because the same number means different things in a row, a
 * console line, an exit code or a signal. consoleStatusOf() gets the code for the console place
 * out of the load's output, and sideOf() looks a pair up in the table. sideOf() stops at the first
 * entry that fits, so its answer is independent of the table's order only while checkCauseTable()
 * finds no overlap.
 */
#include "fleet/words/failure_causes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "db/oracle_status.h"
#include "load/tool_status.h"
#include "terminal/socket_errors.h"

namespace ravlon::fleet {
namespace {

constexpr Side kPassing = Side::kPassing;
constexpr Side kAnswered = Side::kAnswered;
constexpr Side kLasting = Side::kLasting;
constexpr Seen kRow = Seen::kRowStatus;
constexpr Seen kConsole = Seen::kConsoleStatus;
constexpr Seen kExit = Seen::kExitCode;
constexpr Seen kSignal = Seen::kSignal;

// Both ends belong to a range, and a single code is written as both ends. Negative codes go lower
// number first, so -3114 stands before -3113. Exit codes above 127 arise in two ways: 128 plus a
// signal (128 + 15 = 143), or the low 8 bits of a database status (256 - 60 = 196 for -60). The
// two can meet in one number: 130 is SIGINT and also -1406, as 6 * 256 - 1406 = 130.
constexpr FailureCause kCauses[] = {
    // What the load wrote into the terminal's row.
    {kRow, 0, 97, kAnswered, "the terminal's own reply code (0: a reply without one)"},
    {kRow, kEntryRefused, kEntryRefused, kLasting, "an entry that cannot be sent whole"},
    {kRow, kEmptyReply, kEmptyReply, kAnswered, "an empty reply"},
    {kRow, 100, 999, kAnswered, "the terminal's own reply code (530: login refused)"},
    {kRow, wsa::kInterrupted, wsa::kInterrupted, kPassing, "a signal ended the load"},
    {kRow, wsa::kBadHandle, wsa::kBadHandle, kLasting, "bad descriptor"},
    {kRow, wsa::kAccessDenied, wsa::kAccessDenied, kLasting, "access denied"},
    {kRow, wsa::kBadAddress, wsa::kBadAddress, kLasting, "bad address"},
    {kRow, wsa::kInvalidArgument, wsa::kInvalidArgument, kPassing,
     "no connection: the terminal cut it off"},
    {kRow, wsa::kTooManyOpen, wsa::kTooManyOpen, kPassing, "too many open files"},
    {kRow, wsa::kWouldBlock, wsa::kWouldBlock, kPassing, "connect still under way"},
    {kRow, wsa::kNotASocket, wsa::kNotASocket, kLasting, "not a socket"},
    {kRow, wsa::kFamilyUnsupported, wsa::kFamilyUnsupported, kLasting, "address family"},
    {kRow, wsa::kAddressInUse, wsa::kAddressInUse, kLasting, "address in use"},
    {kRow, wsa::kAddressUnavailable, wsa::kAddressUnavailable, kLasting,
     "an address that cannot be a terminal's"},
    {kRow, wsa::kNetworkDown, wsa::kNetworkUnreachable, kPassing, "network down or unreachable"},
    {kRow, wsa::kConnectionAborted, wsa::kConnectionReset, kPassing,
     "connection aborted or reset, or a wait ran out"},
    {kRow, wsa::kNoBuffers, wsa::kNoBuffers, kPassing, "no buffer space"},
    {kRow, wsa::kConnected, wsa::kConnected, kLasting, "already connected"},
    {kRow, wsa::kNotConnected, wsa::kNotConnected, kPassing, "the connection is gone"},
    {kRow, wsa::kTimedOut, wsa::kConnectionRefused, kPassing,
     "timed out, or nothing listens on port 5010"},
    {kRow, wsa::kHostDown, wsa::kHostUnreachable, kPassing, "host down or unreachable"},
    {kRow, wsa::kHostNotFound, wsa::kHostNotFound, kLasting, "host not found"},
    {kRow, wsa::kTryAgain, wsa::kNoRecovery, kPassing, "name look-up failed for a while"},
    {kRow, wsa::kNoAddress, wsa::kNoAddress, kLasting, "the name has no IPv4 address"},
    // A database status in one of the load's console lines.
    {kConsole, ora::kNoListener, ora::kNoListener, kPassing, "no database server listening"},
    {kConsole, ora::kNoSuchDriver, ora::kNoSuchDriver, kLasting, "DB_SYSTEM or driver"},
    {kConsole, ora::kConnectionClosed, ora::kConnectionClosed, kPassing, "closed while connecting"},
    {kConsole, ora::kTooManySessions, ora::kTooManySessions, kPassing, "no more sessions"},
    {kConsole, ora::kConnectTimeout, ora::kConnectTimeout, kPassing, "connect timed out"},
    {kConsole, ora::kServiceUnknown, ora::kServiceUnknown, kLasting, "service not found"},
    {kConsole, ora::kOutOfMemory, ora::kOutOfMemory, kPassing, "out of memory"},
    {kConsole, ora::kNotConnected, ora::kConnectionLost, kPassing, "session lost"},
    {kConsole, ora::kRolledBack, ora::kRolledBack, kPassing, "commit rolled back"},
    {kConsole, ora::kTableFull, ora::kTableFull, kLasting, "disk full"},
    {kConsole, ora::kSchemaMissing, ora::kSchemaMissing, kLasting, "unknown schema"},
    {kConsole, ora::kInitializing, ora::kInitializing, kPassing, "starting up or shutting down"},
    {kConsole, ora::kNoPrivilege, ora::kNoPrivilege, kLasting, "no privilege"},
    {kConsole, ora::kLogonDenied, ora::kLogonDenied, kLasting, "login refused"},
    {kConsole, ora::kCancelled, ora::kCancelled, kPassing, "statement cancelled"},
    {kConsole, ora::kNoSuchTable, ora::kNoSuchTable, kLasting, "no such table"},
    {kConsole, ora::kInvalidIdentifier, ora::kInvalidIdentifier, kLasting, "unknown column"},
    {kConsole, ora::kInvalidSql, ora::kInvalidSql, kLasting, "statement not understood"},
    {kConsole, ora::kInternalError, ora::kInternalError, kLasting, "driver failure"},
    {kConsole, ora::kDeadlock, ora::kDeadlock, kPassing, "deadlock"},
    {kConsole, ora::kResourceBusy, ora::kResourceBusy, kPassing, "lock or busy time-out"},
    // The load's exit code, when neither the row nor a console line says more.
    {kExit, 0, 0, kAnswered, "the load reached its end: the result line is the terminal's answer"},
    {kExit, kNoDefinition, kNoDefinition, kLasting,
     "the definition file defines no statement, types or names"},
    {kExit, kNoMemory, kNoMemory, kPassing, "no memory for an entry list"},
    {kExit, kDefinitionTooLong, kValueRowUnfit, kLasting,
     "the definition file over its limits, or a value row unfit"},
    {kExit, 11, 11, kPassing, "statement cancelled (-1013)"},
    {kExit, kParameterError, kParameterError, kLasting, "command line, secret or mode refused"},
    {kExit, 128 + 1, 128 + 2, kPassing, "SIGHUP or SIGINT (130 also: -1406)"},
    {kExit, 128 + 15, 128 + 15, kPassing, "SIGTERM"},
    {kExit, 196, 196, kPassing, "deadlock (-60)"},
    {kExit, 202, 202, kPassing, "lock or busy time-out (-54)"},
    {kExit, 214, 215, kPassing, "session lost (-3114, -3113; 214 also: -1578)"},
    // The signal that killed the load.
    {kSignal, 1, 2, kPassing, "SIGHUP, SIGINT"},
    {kSignal, 9, 9, kPassing, "SIGKILL: killed"},
    {kSignal, 15, 15, kPassing, "SIGTERM"},
};

// Indexed by the value of Seen, so the names must keep the order of its enumerators.
constexpr const char* kSeenNames[] = {"row status", "console status", "exit code", "signal"};
// Indexed by the value of Side in the same way. The tests look for these exact words in the manual
// and the guide, so a new wording has to be made there too.
constexpr const char* kSideNames[] = {"passing", "retried, then lasting", "lasting"};

// The console lines that carry a database status, each up to the status.
constexpr std::array<std::string_view, 5> kStatusLines = {
    "Datenbankverbindung fehlgeschlagen, Fehler: ",
    "DbTabelle kann nicht geoeffnet werden, Fehler : ",
    "Fehler beim \xD6"
    "ffnen Tab. Kvs113Sto: ",
    "Fehler Lesen aus Tab. Kvs113Sto: ",
    "Ende des Ladens nicht gespeichert, Fehler: ",
};

}  // namespace

std::span<const FailureCause> failureCauses() {
  // The array lives as long as the program, so the span stays valid. The order of its entries
  // counts: the tests compare it with the documents entry by entry.
  return kCauses;
}

Side sideOf(Seen seen, int32_t code) {
  // Place and range must both fit. Exit code 215 passes through the entry for 214 to 215, while a
  // row status of 215 falls into 100 to 999 and is the terminal's answer.
  for (const FailureCause& cause : kCauses) {
    if (cause.seen == seen && cause.first <= code && code <= cause.last) return cause.side;
  }
  // Gaps between ranges end here as well: signal 11 lies between the entries for 9 and 15 and is
  // lasting. A lasting entry therefore gives the same side as no entry, but it still supplies a
  // reason and a line for the documents.
  return Side::kLasting;
}

Status checkCauseTable(std::span<const FailureCause> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const FailureCause& a = table[i];
    // A reversed range would match no code at all in sideOf(), and its codes would silently become
    // lasting.
    if (a.first > a.last) {
      return Status::failed(std::string(seenName(a.seen)) + " " + std::to_string(a.first) + " to " +
                            std::to_string(a.last) + " is no range");
    }
    // Starting behind i compares each pair once, neighbours or not.
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      const FailureCause& b = table[j];
      // Two ranges of one place overlap exactly when each begins no later than the other ends.
      if (a.seen == b.seen && a.first <= b.last && b.first <= a.last) {
        // The larger of the two beginnings is the lowest code they share: 500 to 599 and 530 to
        // 530 are reported as 530.
        return Status::failed(
            std::string(seenName(a.seen)) + " " + std::to_string(std::max(a.first, b.first)) +
            " stands in two entries: " + sideName(a.side) + " and " + sideName(b.side));
      }
    }
  }
  return Status::done();
}

const char* seenName(Seen seen) {
  // There is no bounds check: the value must be one of the enumerators.
  return kSeenNames[static_cast<int>(seen)];
}

const char* sideName(Side side) {
  return kSideNames[static_cast<int>(side)];
}

std::optional<int32_t> consoleStatusOf(std::string_view output) {
  std::size_t best = std::string_view::npos;
  std::size_t bestEnd = 0;
  for (std::string_view line : kStatusLines) {
    // rfind() gives the last place of this one text. The furthest place among all five texts wins,
    // whatever their order in kStatusLines, so with -1033 in an earlier line and -54 in a later
    // one the result is -54.
    const std::size_t at = output.rfind(line);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      bestEnd = at + line.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  // The site table's lines end without a line end: the number ends at the
  // first byte that is no digit.
  const char* begin = output.data() + bestEnd;
  const char* end = output.data() + output.size();
  int32_t status = 0;
  // from_chars() accepts a minus sign but skips no blanks. No digits, or a number beyond 32 bits,
  // give no status, and the search does not fall back to an earlier line that has one.
  if (std::from_chars(begin, end, status).ec != std::errc()) return std::nullopt;
  return status;
}

}  // namespace ravlon::fleet
