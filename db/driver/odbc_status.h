// The Oracle status of an ODBC failure, by the family of the driver that
// reported it, and the family a driver belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// The drivers whose reports the tool reads in their own way.
enum class OdbcFamily {
  kOracle,    // native code: the ORA number
  kSqlite,    // native code: the SQLite result code
  kPostgres,  // SQLSTATE: the server's; connect failures only by their text
  kOther,     // SQLSTATE class only
};

// Returns the family of a driver named by `driver`: its name as the driver
// manager registers it, or the file name of its library (SQL_DRIVER_NAME).
OdbcFamily odbcFamilyOf(std::string_view driver);

// Returns the family's name for messages and tests.
std::string_view odbcFamilyName(OdbcFamily family);

// One diagnostic record of a failed call.
struct OdbcDiag {
  std::string sqlState;  // five characters, empty when the call left none
  int32_t nativeCode = 0;
  std::string message;
};

// Returns true when the record says that the driver's library is missing or
// cannot be loaded (unixODBC: 01000 "Can't open lib"; Windows: IM003).
bool odbcDriverMissing(const OdbcDiag& diag);

// Returns the Oracle status of a failed statement, never 0.
int32_t odbcStatus(OdbcFamily family, const OdbcDiag& diag);

// Returns the Oracle status of a failed connect, never 0.
int32_t odbcConnectStatus(OdbcFamily family, const OdbcDiag& diag);

// Returns the Oracle status for an SQLSTATE by the standard's classes, for
// drivers of no known family.
int32_t odbcStateStatus(std::string_view sqlState);

}  // namespace ravlon
