/*
 * Puts database status codes into words for people to read. The codes and their phrases stand in
 * one fixed array, which databaseCauses() exposes and which the two text functions build on:
 * databaseStatusMeaning() searches it, and databaseStatusText() wraps what that finds. Nothing
 * here decides whether a failure is retried; sideOf() in failure_causes.cc works from a table of
 * its own.
 */
#include "fleet/words/database_causes.h"

#include "db/oracle_status.h"

namespace ravlon::fleet {
namespace {

// A phrase must read well inside parentheses, since databaseStatusText() places it there behind
// the number.
constexpr DatabaseCause kCauses[] = {
    {ora::kNoData, "no row"},
    {ora::kNullFetched, "NULL fetched"},
    {ora::kValueCut, "value longer than its field"},
    {ora::kTooManyValues, "more than 30 select items"},
    {ora::kNoSuchTable, "table or view does not exist"},
    {ora::kInvalidIdentifier, "unknown column or function"},
    {ora::kInvalidSql, "statement the database cannot parse"},
    {ora::kLogonDenied, "database login refused: wrong user or password"},
    {ora::kServiceUnknown, "database service not found (NET8)"},
    {ora::kNoListener, "no database server listening"},
    {ora::kTooManySessions, "the database takes no more sessions"},
    {ora::kInitializing, "the database is starting up or shutting down"},
    {ora::kConnectTimeout, "database connect timed out"},
    {ora::kConnectionClosed, "database closed the connection while connecting"},
    {ora::kNoSuchDriver, "DB_SYSTEM unknown, or a client library or ODBC driver missing"},
    {ora::kConnectionLost, "database connection lost"},
    {ora::kNotConnected, "not connected to the database"},
    {ora::kSchemaMissing, "unknown schema"},
    {ora::kResourceBusy, "lock or busy time-out"},
    {ora::kDeadlock, "deadlock"},
    {ora::kNoPrivilege, "no privilege"},
    {ora::kReadOnly, "read-only database"},
    {ora::kNotADataFile, "file is not a database"},
    {ora::kCorrupt, "corrupt database file"},
    {ora::kTableFull, "disk full"},
    {ora::kIoError, "I/O error"},
    {ora::kInternalError, "database driver failure"},
};

}  // namespace

std::span<const DatabaseCause> databaseCauses() {
  return kCauses;
}

std::string databaseStatusMeaning(int32_t status) {
  // A linear search in which the first entry wins, so a second entry for the same status would
  // never be seen.
  for (const DatabaseCause& cause : databaseCauses()) {
    if (cause.status == status) return cause.text;
  }
  return {};
}

std::string databaseStatusText(int32_t status) {
  const std::string meaning = databaseStatusMeaning(status);
  // An empty meaning drops the parentheses too, so an unknown status never ends in " ()".
  return "status " + std::to_string(status) + (meaning.empty() ? "" : " (" + meaning + ")");
}

}  // namespace ravlon::fleet
