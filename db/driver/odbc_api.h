// The ODBC driver manager, loaded when an ODBC session first connects, so
// that SQLite and PostgreSQL runs never pay for loading it and its drivers.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace ravlon {

// The run-time name of unixODBC's driver manager; its major version is its
// interface.
inline constexpr const char* kOdbcLibraryName = "libodbc.so.2";

// The driver manager functions the ODBC driver calls, by their library names.
struct OdbcApi {
  decltype(&::SQLAllocHandle) SQLAllocHandle;
  decltype(&::SQLBindParameter) SQLBindParameter;
  decltype(&::SQLCancel) SQLCancel;
  decltype(&::SQLCloseCursor) SQLCloseCursor;
  decltype(&::SQLConnect) SQLConnect;
  decltype(&::SQLConnectW) SQLConnectW;
  decltype(&::SQLDataSources) SQLDataSources;
  decltype(&::SQLDisconnect) SQLDisconnect;
  decltype(&::SQLDriverConnectW) SQLDriverConnectW;
  decltype(&::SQLDrivers) SQLDrivers;
  decltype(&::SQLEndTran) SQLEndTran;
  decltype(&::SQLExecDirect) SQLExecDirect;
  decltype(&::SQLExecute) SQLExecute;
  decltype(&::SQLFetch) SQLFetch;
  decltype(&::SQLFreeHandle) SQLFreeHandle;
  decltype(&::SQLGetConnectAttr) SQLGetConnectAttr;
  decltype(&::SQLGetData) SQLGetData;
  decltype(&::SQLGetDiagRec) SQLGetDiagRec;
  decltype(&::SQLGetInfo) SQLGetInfo;
  decltype(&::SQLNumParams) SQLNumParams;
  decltype(&::SQLNumResultCols) SQLNumResultCols;
  decltype(&::SQLPrepare) SQLPrepare;
  decltype(&::SQLPrepareW) SQLPrepareW;
  decltype(&::SQLRowCount) SQLRowCount;
  decltype(&::SQLSetConnectAttr) SQLSetConnectAttr;
  decltype(&::SQLSetEnvAttr) SQLSetEnvAttr;
  decltype(&::SQLSetStmtAttr) SQLSetStmtAttr;
};

// Returns the driver manager's functions, loading the library on the first
// call; nullptr when it or one of its functions cannot be found. The table
// never changes once loaded.
const OdbcApi* loadOdbcApi();

}  // namespace ravlon
