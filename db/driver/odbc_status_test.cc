/*
 * Checks how driver diagnostics turn into Oracle status numbers, and how a driver's name selects
 * the family whose rules apply. Each test keeps its own table of rows and loops over it, so a new
 * case is one more row. The rows share no state and their order does not matter. Expected statuses
 * are written as plain numbers rather than through the ora:: constants, so a changed constant
 * shows up here as a failure.
 */
#include "db/driver/odbc_status.h"

#include <gtest/gtest.h>

#include "db/oracle_status.h"

namespace ravlon {
namespace {

// Short names for the enumerators, so that a table row fits on one line.
constexpr auto kOracle = OdbcFamily::kOracle;
constexpr auto kSqlite = OdbcFamily::kSqlite;
constexpr auto kPostgres = OdbcFamily::kPostgres;
constexpr auto kOther = OdbcFamily::kOther;

// The lookup lower-cases the name and then searches for substrings, so "SQORA32.DLL" becomes
// "sqora32.dll" and matches "sqora". A name that matches no pattern, the empty one included, ends
// as kOther.
TEST(OdbcFamilyTest, ByDriverNameOrLibraryFile) {
  const std::pair<const char*, OdbcFamily> cases[] = {
      {"psqlodbca.so", kPostgres},
      {"PostgreSQL Unicode", kPostgres},
      {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc-0.9998.so", kSqlite},
      {"SQLite3", kSqlite},
      {"libsqora.so.19.1", kOracle},
      {"SQORA32.DLL", kOracle},
      {"Oracle 19 ODBC driver", kOracle},
      {"Oracle in OraClient19Home1", kOracle},
      {"libtdsodbc.so", kOther},
      {"", kOther},
  };
  for (const auto& [driver, family] : cases) {
    // Names the row in a failure's output, as every row reports from the same source line.
    SCOPED_TRACE(driver);
    EXPECT_EQ(odbcFamilyOf(driver), family);
  }
}

// One row for both status tests. The texts must not be null, since std::string objects are built
// from them.
struct StatusCase {
  OdbcFamily family;
  const char* state;
  // Oracle's and SQLite's rules use this code only when it is positive; with 0 or -1 the message
  // or the SQLSTATE decides.
  int32_t native;
  const char* message;
  // The ORA number negated, except for "no data found", which stays 1403.
  int32_t status;
};

// Besides each family's own codes, the rows cover the fall back to the SQLSTATE table: Oracle's
// 42S02 with native code 0 still gives -942. In that table exact states stand before their class,
// so 40001 gives -60 while 40003 reaches "40" and gives -2091. A missing driver is checked before
// the family, hence -12538 even for kOracle.
TEST(OdbcStatusTest, StatementFailuresByFamily) {
  const StatusCase cases[] = {
      // Oracle's driver: the native code is the ORA number.
      {kOracle, "HY000", 1017, "[Oracle][ODBC][Ora]ORA-01017: invalid username/password", -1017},
      {kOracle, "42S02", 942, "ORA-00942: table or view does not exist", -942},
      {kOracle, "HY000", 54, "ORA-00054: resource busy", -54},
      {kOracle, "HY000", 1405, "ORA-01405: fetched column value is NULL", -1405},
      {kOracle, "01004", 1406, "ORA-01406: fetched column value was truncated", -1406},
      {kOracle, "08S01", 3113, "ORA-03113: end-of-file on communication channel", -3113},
      {kOracle, "08003", 3114, "ORA-03114: not connected to ORACLE", -3114},
      {kOracle, "HY008", 1013, "ORA-01013: user requested cancel", -1013},
      {kOracle, "25000", 1456, "ORA-01456: may not perform insert/delete/update", -1456},
      {kOracle, "HY000", 1403, "ORA-01403: no data found", 1403},
      {kOracle, "42S22", 904, "ORA-00904: invalid identifier", -904},
      {kOracle, "42S02", 0, "no native code", -942},
      // SQLite's driver: the native code is the SQLite result code.
      {kSqlite, "HY000", 5, "[SQLite]database is locked (5)", -54},
      {kSqlite, "HY000", 1, "[SQLite]no such table: KVSYSTEM.X (1)", -942},
      {kSqlite, "HY000", 1, "[SQLite]no such column: NoColumn (1)", -904},
      {kSqlite, "HY000", 1, "[SQLite]near \"from\": syntax error (1)", -900},
      {kSqlite, "HY000", 8, "[SQLite]attempt to write a readonly database (8)", -16000},
      {kSqlite, "HY000", 19, "[SQLite]UNIQUE constraint failed (19)", -1},
      {kSqlite, "07009", 0, "invalid column", -600},
      {kSqlite, "HY000", -1, "[SQLite]only one SQL statement allowed", -900},
      // PostgreSQL's driver: the server's SQLSTATE.
      {kPostgres, "55P03", 7, "ERROR: canceling statement due to lock timeout", -54},
      {kPostgres, "42P01", 7, "ERROR: relation does not exist", -942},
      {kPostgres, "23505", 7, "duplicate key", -1},
      {kPostgres, "22P05", 7, "character has no equivalent in LATIN1", -29275},
      {kPostgres, "25006", 7, "cannot execute UPDATE in a read-only transaction", -16000},
      {kPostgres, "08S01", 35, "could not send query to backend", -3113},
      {kPostgres, "07002", 0, "parameter count", -1008},
      {kPostgres, "HY000", 0, "general error", -600},
      // Any other driver: the SQLSTATE's class.
      {kOther, "42S02", 0, "", -942},
      {kOther, "42S22", 0, "", -904},
      {kOther, "42000", 0, "", -900},
      {kOther, "28000", 0, "", -1017},
      {kOther, "08S01", 0, "", -3113},
      {kOther, "22001", 0, "", -12899},
      {kOther, "22018", 0, "", -1722},
      {kOther, "23000", 0, "", -1},
      {kOther, "HYT00", 0, "", -1013},
      {kOther, "40001", 0, "", -60},
      {kOther, "40003", 0, "", -2091},
      {kOther, "XX999", 0, "", -600},
      {kOther, "", 0, "", -600},
      // A driver that cannot be loaded, whatever its family.
      {kOracle, "01000", 0,
       "[unixODBC][Driver Manager]Can't open lib '/opt/libsqora.so.19.1' : file not found", -12538},
      {kOther, "IM003", 0, "Specified driver could not be loaded", -12538},
  };
  for (const StatusCase& c : cases) {
    // The std::string comes first because the family name is a string_view, which the + operator
    // would not join to a char pointer.
    SCOPED_TRACE(std::string(odbcFamilyName(c.family)) + " " + c.state + " " + c.message);
    // The braces fill OdbcDiag in its declared order: state, native code, message. EXPECT_EQ lets
    // the remaining rows run after a mismatch.
    EXPECT_EQ(odbcStatus(c.family, {c.state, c.native, c.message}), c.status);
  }
}

// Connects differ from statements in two ways. A lost connection becomes a closed one: Oracle's
// 08S01 with 3113 gives -12537 here but -3113 for a statement. For PostgreSQL the lower-cased
// message decides, so the refusals that share 08001 and 101 still get different statuses, and a
// text matching no pattern, such as the German one, gives -12537.
TEST(OdbcStatusTest, ConnectFailuresByFamily) {
  const StatusCase cases[] = {
      {kOracle, "28000", 1017, "ORA-01017: invalid username/password; logon denied", -1017},
      {kOracle, "08001", 12541, "ORA-12541: TNS:no listener", -12541},
      {kOracle, "08001", 12154, "ORA-12154: TNS:could not resolve the connect identifier", -12154},
      {kOracle, "HYT00", 12170, "ORA-12170: TNS:Connect timeout occurred", -12170},
      {kOracle, "08S01", 3113, "ORA-03113: end-of-file on communication channel", -12537},
      // PostgreSQL's driver gives 08001 (native 101) for every refusal.
      {kPostgres, "08001", 101,
       "connection to server at \"localhost\" (127.0.0.1), port 5432 failed: FATAL:  password "
       "authentication failed for user \"kv\"",
       -1017},
      {kPostgres, "08001", 101,
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?",
       -12541},
      {kPostgres, "08001", 101, "FATAL:  database \"kv_missing\" does not exist", -12154},
      {kPostgres, "08001", 101, "could not translate host name \"db.invalid\" to address", -12154},
      {kPostgres, "08001", 101, "FATAL:  sorry, too many clients already", -12516},
      {kPostgres, "08001", 101, "server closed the connection unexpectedly", -12537},
      {kPostgres, "08001", 101, "FATAL:  Passwort-Authentifizierung fehlgeschlagen", -12537},
      {kOther, "08001", 0, "", -12541},
      {kOther, "28000", 0, "", -1017},
      {kOther, "08S01", 0, "", -12537},
      // The driver manager's own refusals.
      {kPostgres, "IM002", 0, "Data source name not found", -12154},
      {kOther, "01000", 0, "[unixODBC][Driver Manager]Can't open lib 'x' : file not found", -12538},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(std::string(odbcFamilyName(c.family)) + " " + c.state + " " + c.message);
    // The PostgreSQL path never reads the native code, so the 101 in those rows has no effect on
    // the result.
    EXPECT_EQ(odbcConnectStatus(c.family, {c.state, c.native, c.message}), c.status);
  }
}

}  // namespace
}  // namespace ravlon
