/*
 * Turns the raw facts of one load (exit, signal, console status, result line, row before and
 * after) into a verdict with a readable reason. judgeLoad first settles whether the load
 * succeeded; if not, it joins the reason from parts and takes the verdict from sideOfFailure,
 * which picks the one fact that best explains the failure and looks it up in the table of causes.
 * The remaining functions read a status out of the output or put codes into words. Nothing here
 * keeps state between calls.
 */
#include "fleet/schedule/load_outcome.h"

#include <string.h>

#include <charconv>
#include <cstdint>

#include "base/interrupt.h"
#include "db/oracle_status.h"
#include "fleet/words/database_causes.h"
#include "fleet/words/failure_causes.h"
#include "load/tool_status.h"
#include "terminal/socket_errors.h"

namespace ravlon::fleet {
namespace {

struct Cause {
  int32_t status;
  const char* text;
};

// The causes of a run that ended early, by status: the tool's own codes;
// the database statuses of the connect and of the entry
// collection are the fleet's one table of database codes (databaseCauses).
constexpr Cause kToolCauses[] = {
    {kParameterError, "command line, secret or mode refused, or entry lists of unequal length"},
    {kNoDefinition, "the definition file cannot be read or defines no statement, types or names"},
    {kNoMemory, "no memory for an entry list"},
    {kDefinitionTooLong, "a line, key or value of the definition file over its limit"},
    {kValueRowUnfit, "the value row would not come through the comma list"},
};

// Searched before the number ranges in rowStatusMeaning, so that 530 gets its own text and not the
// general one for reply codes.
constexpr Cause kRowCauses[] = {
    {kNoMemory, "no memory for the step list"},
    {kEntryRefused, "an entry that cannot be sent whole"},
    {kEmptyReply, "empty reply"},
    {530, "the terminal refused the login"},
    {wsa::kInterrupted, "interrupted"},
    {wsa::kWouldBlock, "would block, or in progress"},
    {wsa::kAddressUnavailable, "the terminal has no address"},
    {wsa::kNetworkDown, "network down"},
    {wsa::kNetworkUnreachable, "network unreachable"},
    {wsa::kConnectionAborted, "connection aborted, or a wait ran out (30 s)"},
    {wsa::kConnectionReset, "connection reset by the terminal"},
    {wsa::kTimedOut, "timed out"},
    {wsa::kConnectionRefused, "connection refused: nothing listens on port 5010"},
    {wsa::kHostDown, "host down"},
    {wsa::kHostUnreachable, "host unreachable"},
    {wsa::kHostNotFound, "host not found"},
    {wsa::kTryAgain, "name look-up failed, try again"},
    {wsa::kNoRecovery, "name look-up failed"},
    {wsa::kNoAddress, "the name has no IPv4 address"},
};

// The query status is tested first, because a failed read also leaves `found` unset and would
// otherwise pass for a missing row. A row with no status that is not active gives an empty text,
// which addPart drops.
std::string rowText(const RowRead& row) {
  if (row.queryStatus != 0) return "row not read (status " + std::to_string(row.queryStatus) + ")";
  if (!row.found) return "no row in the terminal table";
  std::string text;
  if (row.loadStatus) {
    text = "row status " + std::to_string(*row.loadStatus);
    const std::string meaning = rowStatusMeaning(*row.loadStatus);
    if (!meaning.empty()) text += " (" + meaning + ")";
  }
  if (row.active) text += std::string(text.empty() ? "" : ", ") + "row still active";
  return text;
}

void addPart(std::string& reason, const std::string& part) {
  if (part.empty()) return;
  if (!reason.empty()) reason += ", ";
  reason += part;
}

}  // namespace

// A start error has to be handled first: such a load has neither exited nor a signal, and would be
// described further down as killed by signal 0.
Judgement judgeLoad(const LoadTry& load) {
  if (load.startError != 0) {
    return {Verdict::kFailedForGood,
            std::string("ravlon-load could not be started: ") + ::strerror(load.startError)};
  }
  const bool exitedClean = load.exited && load.exitCode == 0;
  const bool replied = load.resultLine.compare(0, 3, "200") == 0;
  const RowRead& row = load.after;
  const bool rowRead = row.queryStatus == 0;
  // All three signs of success must agree. A result line of "200 gespeichert" does not count when
  // the row then holds status 551 or is still active.
  const bool rowClean = rowRead && row.found && !row.loadStatus && !row.active;
  // A row the fleet could not read says nothing against the load.
  if (exitedClean && replied && (rowClean || !rowRead)) return {Verdict::kLoaded, {}, false};

  Judgement judgement;
  if (load.interrupted) addPart(judgement.reason, "interrupted");
  if (load.killed) {
    // Killed after the stop bound: the load had no end path, so its row
    // may stay marked as loading.
    addPart(judgement.reason, row.active ? "killed, row active" : "killed");
  } else if (load.exited) {
    // Exit code 0 gets no meaning, since the cause then lies in the result line or the row.
    // Another code reads like "exit 202 (lock or busy time-out (-54))".
    std::string text = "exit " + std::to_string(load.exitCode);
    const std::string meaning = load.exitCode == 0 ? "" : exitCodeMeaning(load.exitCode);
    if (!meaning.empty()) text += " (" + meaning + ")";
    addPart(judgement.reason, text);
  } else {
    // The abbreviation comes without its prefix ("SEGV"), and is null for a number that has none;
    // the bare number then stands alone.
    const char* name = ::sigabbrev_np(load.signal);
    addPart(judgement.reason, "killed by signal " + std::to_string(load.signal) +
                                  (name != nullptr ? std::string(" (SIG") + name + ")" : ""));
  }
  if (load.consoleStatus) {
    addPart(judgement.reason, "database status " + std::to_string(*load.consoleStatus));
  }
  // Quoted even when empty, so that the reason shows that the load printed no result.
  addPart(judgement.reason, "result line \"" + load.resultLine + "\"");
  RowRead shown = row;
  if (load.killed) shown.active = false;  // said already
  addPart(judgement.reason, rowText(shown));
  // A missing row outweighs every other cause, even an interruption or a clean exit with "200". A
  // row that could not be read does not count as missing.
  const bool noRow = rowRead && !row.found;
  const Side side = noRow ? Side::kLasting : sideOfFailure(load);
  // A failure that is neither lasting nor passing, such as the login refusal 530, also becomes
  // kFailed; only `passing` tells the two apart.
  judgement.verdict = side == Side::kLasting ? Verdict::kFailedForGood : Verdict::kFailed;
  judgement.passing = side == Side::kPassing;
  return judgement;
}

// Expects a load that was started and failed. The order of the checks is the order of trust: the
// fleet's own stop comes before the signal, so that a SIGTERM it sent is not taken for a crash,
// and the exit code comes last because several causes can share one.
Side sideOfFailure(const LoadTry& load) {
  // Stopped by the fleet itself.
  if (load.interrupted || load.killed) return Side::kPassing;
  if (!load.exited) return sideOf(Seen::kSignal, load.signal);
  const RowRead& row = load.after;
  // The row speaks for this load when the load changed it, or when the load
  // ran to its end (exit 0), which writes its last status into the row: a
  // try within the second of the one before writes the same time stamp and
  // status, so that the row reads as unchanged.
  const bool rowRead = row.queryStatus == 0 && load.before.queryStatus == 0;
  const bool ranToItsEnd = load.exited && load.exitCode == 0;
  // Both reads must have worked, or the comparison would show a change the load did not make. With
  // 10061 before and after, exit 3 leaves the row out and the exit code decides; exit 0 lets 10061
  // decide.
  const bool touched = rowRead && (load.before != row || ranToItsEnd);
  if (touched && row.loadStatus) return sideOf(Seen::kRowStatus, *row.loadStatus);
  if (load.consoleStatus) return sideOf(Seen::kConsoleStatus, *load.consoleStatus);
  return sideOf(Seen::kExitCode, load.exitCode);
}

// The whole rest of the line must be a number that fits: "-12x", an empty rest or an overflow
// gives no status. When the last such line is malformed, an earlier one is not tried.
std::optional<int32_t> databaseStatusOf(std::string_view output) {
  static constexpr std::string_view kLine = "Datenbankverbindung fehlgeschlagen, Fehler: ";
  const std::size_t at = output.rfind(kLine);
  if (at == output.npos) return std::nullopt;
  std::string_view rest = output.substr(at + kLine.size());
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  int32_t status = 0;
  const auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (ec != std::errc() || stop != rest.data() + rest.size()) return std::nullopt;
  return status;
}

bool isPassingDatabaseStatus(int32_t status) {
  return sideOf(Seen::kConsoleStatus, status) == Side::kPassing;
}

// Narrower than isPassingDatabaseStatus: a lost session (-3113) passes too, but is no refusal at
// the login.
bool isLoginRefusal(int32_t status) {
  return status == ora::kTooManySessions || status == ora::kNoListener ||
         status == ora::kInitializing;
}

// An exit code cannot be turned back into one status, so each known status is converted forward
// and compared. Code 3 matches both the tool's own status 3 and -12541, whose low 8 bits are 3,
// and both causes are named.
std::string exitCodeMeaning(int exitCode) {
  std::string text;
  auto add = [&](const std::string& cause) {
    if (!text.empty()) text += "; or ";
    text += cause;
  };
  for (const Cause& cause : kToolCauses) {
    if (exitCodeFor(cause.status) == exitCode) add(cause.text);
  }
  for (const DatabaseCause& cause : databaseCauses()) {
    if (exitCodeFor(cause.status) == exitCode) {
      add(std::string(cause.text) + " (" + std::to_string(cause.status) + ")");
    }
  }
  // Every signal that ravlon-load ends on cleanly, with its exit code.
  for (const int signal : stopSignals()) {
    if (interruptExitCode(signal) == exitCode) add("ended by " + signalName(signal));
  }
  return text;
}

// Compares the full status, not its exit code, so -12541 gives an empty text although it shares
// exit code 3 with a tool status.
std::string toolStatusMeaning(int32_t status) {
  for (const Cause& cause : kToolCauses) {
    if (cause.status == status) return cause.text;
  }
  return {};
}

std::string rowStatusMeaning(int32_t status) {
  for (const Cause& cause : kRowCauses) {
    if (cause.status == status) return cause.text;
  }
  if (status >= 100 && status <= 999) return "the terminal's reply code";
  // System errors are stored with 20000 added: 20013 gives "system error 13". Both bounds are
  // excluded, so 20000 itself has no meaning.
  if (status > 20000 && status < 30000) return "system error " + std::to_string(status - 20000);
  return {};
}

}  // namespace ravlon::fleet
