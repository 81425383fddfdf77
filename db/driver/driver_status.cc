#include "db/driver/driver_status.h"

#include "db/oracle_status.h"

// The Windows build has no SQLite client and no SQLite mapping.
#ifndef _WIN32
#include <sqlite3.h>
#endif

namespace ravlon {

namespace {

#ifndef _WIN32
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

int32_t sqliteErrorStatus(std::string_view message) {
  if (contains(message, "no such table") || contains(message, "no such view"))
    return ora::kNoSuchTable;
  if (contains(message, "no such column") || contains(message, "no such function"))
    return ora::kInvalidIdentifier;
  if (contains(message, "unknown database")) return ora::kSchemaMissing;
  return ora::kInvalidSql;
}
#endif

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

#ifndef _WIN32
int32_t sqliteStatus(int resultCode, std::string_view message) {
  switch (resultCode) {
    case SQLITE_OK:
    case SQLITE_DONE:
      return ora::kSuccess;
    case SQLITE_CONSTRAINT_NOTNULL:
      return ora::kCannotUpdateToNull;
    case SQLITE_CONSTRAINT_CHECK:
      return ora::kCheckViolated;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return ora::kParentKeyMissing;
    default:
      break;
  }
  switch (resultCode & 0xFF) {
    case SQLITE_ERROR:
      return sqliteErrorStatus(message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ora::kResourceBusy;
    case SQLITE_READONLY:
      return ora::kReadOnly;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ora::kNoPrivilege;
    case SQLITE_CANTOPEN:
      return ora::kServiceUnknown;
    case SQLITE_NOTADB:
      return ora::kNotADataFile;
    case SQLITE_CORRUPT:
      return ora::kCorrupt;
    case SQLITE_FULL:
      return ora::kTableFull;
    case SQLITE_IOERR:
      return ora::kIoError;
    case SQLITE_CONSTRAINT:
      return ora::kUniqueViolated;
    case SQLITE_TOOBIG:
      return ora::kValueTooLarge;
    case SQLITE_NOMEM:
      return ora::kOutOfMemory;
    case SQLITE_MISMATCH:
      return ora::kInconsistentTypes;
    case SQLITE_RANGE:
      return ora::kNotAllBound;
    case SQLITE_INTERRUPT:
      return ora::kCancelled;
    default:
      return ora::kInternalError;
  }
}
#endif

int32_t postgresStatus(std::string_view sqlState) {
  if (sqlState == "00000") return ora::kSuccess;
  for (const SqlStateCode& code : kPostgresCodes) {
    if (sqlState.substr(0, code.state.size()) == code.state) return code.status;
  }
  return ora::kInternalError;
}

}  // namespace ravlon
