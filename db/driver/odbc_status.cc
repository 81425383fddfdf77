#include "db/driver/odbc_status.h"

#include <cctype>

#include "db/driver/driver_status.h"
#include "db/oracle_status.h"

namespace ravlon {

namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The families by what their drivers' names and library files hold (lower
// case), the first match counting.
struct FamilyPattern {
  std::string_view part;
  OdbcFamily family;
};

constexpr FamilyPattern kFamilyPatterns[] = {
    {"sqora", OdbcFamily::kOracle},  // libsqora.so.*, SQORA32.DLL
    {"oracle", OdbcFamily::kOracle},
    {"sqlite", OdbcFamily::kSqlite},  // libsqlite3odbc.so, sqlite3odbc.dll
    {"psqlodbc", OdbcFamily::kPostgres},
    {"postgres", OdbcFamily::kPostgres},
};

struct StateCode {
  std::string_view state;
  int32_t status;
};

// SQLSTATEs of the ODBC standard: exact states first; a class ("42") stands
// for every state it begins.
constexpr StateCode kStateCodes[] = {
    {"02", ora::kNoData},
    {"07001", ora::kNotAllBound},
    {"07002", ora::kNotAllBound},
    {"08001", ora::kNoListener},
    {"08004", ora::kLogonDenied},
    {"08", ora::kConnectionLost},
    {"21S01", ora::kTooManyValues},
    {"22001", ora::kColumnTooNarrow},
    {"22002", ora::kNullFetched},
    {"22003", ora::kPrecisionExceeded},
    {"22012", ora::kDivisionByZero},
    {"22", ora::kInvalidNumber},
    {"23", ora::kUniqueViolated},
    {"24", ora::kInvalidCursor},
    {"25006", ora::kReadOnly},
    {"28", ora::kLogonDenied},
    {"3D", ora::kServiceUnknown},
    {"3F", ora::kSchemaMissing},
    {"40001", ora::kDeadlock},
    {"40", ora::kRolledBack},
    {"42S02", ora::kNoSuchTable},
    {"42S22", ora::kInvalidIdentifier},
    {"42", ora::kInvalidSql},
    {"HY001", ora::kOutOfMemory},
    {"HY008", ora::kCancelled},
    {"HYT00", ora::kCancelled},
    {"HYT01", ora::kConnectTimeout},
    {"IM002", ora::kServiceUnknown},
    {"IM003", ora::kNoSuchDriver},
};

// What the PostgreSQL driver's connect failure (always 08001) says, by the
// server's or the client library's English text.
struct TextCode {
  std::string_view part;
  int32_t status;
};

constexpr TextCode kPostgresConnectTexts[] = {
    {"password authentication failed", ora::kLogonDenied},
    {"no password supplied", ora::kLogonDenied},
    {"authentication failed", ora::kLogonDenied},
    {"role \"", ora::kLogonDenied},  // role "x" does not exist
    {"connection refused", ora::kNoListener},
    {"no such file or directory", ora::kNoListener},  // no socket in the directory
    {"could not translate host name", ora::kServiceUnknown},
    {"database \"", ora::kServiceUnknown},  // database "x" does not exist
    {"timeout expired", ora::kConnectTimeout},
    {"too many clients", ora::kTooManySessions},
    {"too many connections", ora::kTooManySessions},
    {"remaining connection slots", ora::kTooManySessions},
    {"the database system is", ora::kInitializing},  // starting up, shutting down
};

}  // namespace

OdbcFamily odbcFamilyOf(std::string_view driver) {
  const std::string lower = lowerCase(driver);
  for (const FamilyPattern& pattern : kFamilyPatterns) {
    if (contains(lower, pattern.part)) return pattern.family;
  }
  return OdbcFamily::kOther;
}

std::string_view odbcFamilyName(OdbcFamily family) {
  switch (family) {
    case OdbcFamily::kOracle:
      return "Oracle";
    case OdbcFamily::kSqlite:
      return "SQLite";
    case OdbcFamily::kPostgres:
      return "PostgreSQL";
    case OdbcFamily::kOther:
      break;
  }
  return "other";
}

bool odbcDriverMissing(const OdbcDiag& diag) {
  if (diag.sqlState == "IM003") return true;
  return diag.sqlState == "01000" && contains(diag.message, "Can't open lib");
}

int32_t odbcStateStatus(std::string_view sqlState) {
  if (sqlState.size() != 5) return ora::kInternalError;
  for (const StateCode& code : kStateCodes) {
    if (sqlState.substr(0, code.state.size()) == code.state) return code.status;
  }
  return ora::kInternalError;
}

int32_t odbcStatus(OdbcFamily family, const OdbcDiag& diag) {
  if (odbcDriverMissing(diag)) return ora::kNoSuchDriver;
  switch (family) {
    case OdbcFamily::kOracle:
      // The ORA number itself; "no data found" is the one positive status.
      if (diag.nativeCode == ora::kNoData) return ora::kNoData;
      if (diag.nativeCode > 0) return -diag.nativeCode;
      break;
    case OdbcFamily::kSqlite:
      // The driver's own scan of the text found a second statement (it
      // takes a ";" in a bracketed or back-quoted name for the end).
      if (contains(diag.message, "only one SQL statement allowed")) return ora::kInvalidSql;
      if (diag.nativeCode > 0) {
        const int32_t status = sqliteStatus(diag.nativeCode, diag.message);
        if (status != ora::kSuccess && status != ora::kInternalError) return status;
      }
      break;
    case OdbcFamily::kPostgres:
      if (diag.sqlState.size() == 5) {
        const int32_t status = postgresStatus(diag.sqlState);
        if (status != ora::kSuccess && status != ora::kInternalError) return status;
      }
      break;
    case OdbcFamily::kOther:
      break;
  }
  return odbcStateStatus(diag.sqlState);
}

int32_t odbcConnectStatus(OdbcFamily family, const OdbcDiag& diag) {
  if (odbcDriverMissing(diag)) return ora::kNoSuchDriver;
  // The driver manager's own refusals come first: no such data source.
  if (diag.sqlState == "IM002") return ora::kServiceUnknown;
  if (family != OdbcFamily::kPostgres) {
    const int32_t status = odbcStatus(family, diag);
    // A connection that fails at the connect was never lost.
    return status == ora::kConnectionLost ? ora::kConnectionClosed : status;
  }
  const std::string lower = lowerCase(diag.message);
  for (const TextCode& text : kPostgresConnectTexts) {
    if (contains(lower, text.part)) return text.status;
  }
  return ora::kConnectionClosed;
}

}  // namespace ravlon
