/*
 * Turns the failure codes of SQLite and PostgreSQL into the Oracle status codes that every driver
 * operation returns. The SQLite side works from the number, first the whole extended code and then
 * its low byte, and reads the message text only for the general error code. The PostgreSQL side
 * looks up the SQLSTATE in an ordered table of prefixes, where the first match wins. Both sides
 * keep no state and end in kInternalError for a code they don't know, so an unmapped failure never
 * passes as success.
 */
#include "db/driver/driver_status.h"

#include "db/oracle_status.h"

#ifndef _WIN32
#include <sqlite3.h>  // only to check the result codes below
#endif

namespace ravlon {

namespace {

// SQLite's result codes, numbers of its public interface that never change:
// the mapping builds without SQLite's headers, as the Windows build's ODBC
// driver needs it for SQLite's ODBC driver.
namespace sqlite_rc {
constexpr int kOk = 0;
constexpr int kError = 1;
constexpr int kPerm = 3;
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kNomem = 7;
constexpr int kReadonly = 8;
constexpr int kInterrupt = 9;
constexpr int kIoerr = 10;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantopen = 14;
constexpr int kToobig = 18;
constexpr int kConstraint = 19;
constexpr int kMismatch = 20;
constexpr int kAuth = 23;
constexpr int kRange = 25;
constexpr int kNotadb = 26;
constexpr int kDone = 101;
// An extended code keeps its primary code in the low byte and the detail above it: 19 | (1 << 8)
// is 275, and 275 & 0xFF gives 19 again.
constexpr int kConstraintCheck = kConstraint | (1 << 8);
constexpr int kConstraintForeignkey = kConstraint | (3 << 8);
constexpr int kConstraintNotnull = kConstraint | (5 << 8);
}  // namespace sqlite_rc

#ifndef _WIN32
// Checked at compile time wherever sqlite3.h is included, so a mistyped number above stops the
// build instead of mapping a failure wrongly. A constant added above needs its own line here.
static_assert(sqlite_rc::kOk == SQLITE_OK);
static_assert(sqlite_rc::kError == SQLITE_ERROR);
static_assert(sqlite_rc::kPerm == SQLITE_PERM);
static_assert(sqlite_rc::kBusy == SQLITE_BUSY);
static_assert(sqlite_rc::kLocked == SQLITE_LOCKED);
static_assert(sqlite_rc::kNomem == SQLITE_NOMEM);
static_assert(sqlite_rc::kReadonly == SQLITE_READONLY);
static_assert(sqlite_rc::kInterrupt == SQLITE_INTERRUPT);
static_assert(sqlite_rc::kIoerr == SQLITE_IOERR);
static_assert(sqlite_rc::kCorrupt == SQLITE_CORRUPT);
static_assert(sqlite_rc::kFull == SQLITE_FULL);
static_assert(sqlite_rc::kCantopen == SQLITE_CANTOPEN);
static_assert(sqlite_rc::kToobig == SQLITE_TOOBIG);
static_assert(sqlite_rc::kConstraint == SQLITE_CONSTRAINT);
static_assert(sqlite_rc::kMismatch == SQLITE_MISMATCH);
static_assert(sqlite_rc::kAuth == SQLITE_AUTH);
static_assert(sqlite_rc::kRange == SQLITE_RANGE);
static_assert(sqlite_rc::kNotadb == SQLITE_NOTADB);
static_assert(sqlite_rc::kDone == SQLITE_DONE);
static_assert(sqlite_rc::kConstraintCheck == SQLITE_CONSTRAINT_CHECK);
static_assert(sqlite_rc::kConstraintForeignkey == SQLITE_CONSTRAINT_FOREIGNKEY);
static_assert(sqlite_rc::kConstraintNotnull == SQLITE_CONSTRAINT_NOTNULL);
#endif

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// SQLite reports a missing table, a missing column and a syntax error all under the same code, so
// only the message wording separates them. The search is case-sensitive and takes the first hit; a
// message with none of these phrases counts as invalid SQL.
int32_t sqliteErrorStatus(std::string_view message) {
  if (contains(message, "no such table") || contains(message, "no such view"))
    return ora::kNoSuchTable;
  if (contains(message, "no such column") || contains(message, "no such function"))
    return ora::kInvalidIdentifier;
  if (contains(message, "unknown database")) return ora::kSchemaMissing;
  return ora::kInvalidSql;
}

// `state` is a prefix of two to five characters, compared with the start of the SQLSTATE.
struct SqlStateCode {
  std::string_view state;
  int32_t status;
};

// Exact SQLSTATEs first; a class ("42") stands for every state it begins.
constexpr SqlStateCode kPostgresCodes[] = {
    {"02000", ora::kNoData},
    {"08P01", ora::kConnectionLost},
    {"08", ora::kConnectionLost},
    {"0A", ora::kInvalidSql},
    {"22001", ora::kColumnTooNarrow},
    {"22003", ora::kPrecisionExceeded},
    {"22012", ora::kDivisionByZero},
    {"22021", ora::kBadCharacter},
    {"22P05", ora::kBadCharacter},
    {"22", ora::kInvalidNumber},
    {"23502", ora::kCannotUpdateToNull},
    {"23503", ora::kParentKeyMissing},
    {"23505", ora::kUniqueViolated},
    {"23514", ora::kCheckViolated},
    {"23", ora::kUniqueViolated},
    {"25006", ora::kReadOnly},
    {"28", ora::kLogonDenied},
    {"3D000", ora::kServiceUnknown},
    {"3F000", ora::kSchemaMissing},
    {"40P01", ora::kDeadlock},
    {"42501", ora::kNoPrivilege},
    {"42P01", ora::kNoSuchTable},
    {"42703", ora::kInvalidIdentifier},
    {"42883", ora::kInvalidIdentifier},
    {"42804", ora::kInconsistentTypes},
    {"42P18", ora::kInconsistentTypes},
    {"42P02", ora::kNotAllBound},
    {"42", ora::kInvalidSql},
    {"53300", ora::kTooManySessions},
    {"53", ora::kOutOfMemory},
    {"55P03", ora::kResourceBusy},
    {"57014", ora::kCancelled},
    {"57P03", ora::kInitializing},
    {"57P", ora::kConnectionLost},
};

}  // namespace

// The three constraint kinds with a status of their own must be matched on the whole code, before
// the mask below removes what tells them apart.
int32_t sqliteStatus(int resultCode, std::string_view message) {
  switch (resultCode) {
    case sqlite_rc::kOk:
    case sqlite_rc::kDone:
      return ora::kSuccess;
    case sqlite_rc::kConstraintNotnull:
      return ora::kCannotUpdateToNull;
    case sqlite_rc::kConstraintCheck:
      return ora::kCheckViolated;
    case sqlite_rc::kConstraintForeignkey:
      return ora::kParentKeyMissing;
    default:
      break;
  }
  // The low byte folds the remaining extended codes into their primary code: 517 (busy, snapshot)
  // becomes 5 and gives kResourceBusy.
  switch (resultCode & 0xFF) {
    case sqlite_rc::kError:
      return sqliteErrorStatus(message);
    case sqlite_rc::kBusy:
    case sqlite_rc::kLocked:
      return ora::kResourceBusy;
    case sqlite_rc::kReadonly:
      return ora::kReadOnly;
    case sqlite_rc::kPerm:
    case sqlite_rc::kAuth:
      return ora::kNoPrivilege;
    case sqlite_rc::kCantopen:
      return ora::kServiceUnknown;
    case sqlite_rc::kNotadb:
      return ora::kNotADataFile;
    case sqlite_rc::kCorrupt:
      return ora::kCorrupt;
    case sqlite_rc::kFull:
      return ora::kTableFull;
    case sqlite_rc::kIoerr:
      return ora::kIoError;
    // Reached by constraint codes not picked out above, such as 2067 (unique) and 1555 (primary
    // key), and by a plain 19 when the caller has no extended code.
    case sqlite_rc::kConstraint:
      return ora::kUniqueViolated;
    case sqlite_rc::kToobig:
      return ora::kValueTooLarge;
    case sqlite_rc::kNomem:
      return ora::kOutOfMemory;
    case sqlite_rc::kMismatch:
      return ora::kInconsistentTypes;
    case sqlite_rc::kRange:
      return ora::kNotAllBound;
    case sqlite_rc::kInterrupt:
      return ora::kCancelled;
    default:
      return ora::kInternalError;
  }
}

// Success is tested apart because the table holds failures and "no data" only.
int32_t postgresStatus(std::string_view sqlState) {
  if (sqlState == "00000") return ora::kSuccess;
  for (const SqlStateCode& code : kPostgresCodes) {
    // Table order decides: 42P01 stops at its own entry, while 42601 passes the exact entries and
    // stops at the class "42" as kInvalidSql. Likewise "57P03" has to stay ahead of "57P", which
    // would otherwise take it as a lost connection. A text shorter than the prefix doesn't match,
    // and substr from 0 can't throw, even on an empty text.
    if (sqlState.substr(0, code.state.size()) == code.state) return code.status;
  }
  return ora::kInternalError;
}

}  // namespace ravlon
