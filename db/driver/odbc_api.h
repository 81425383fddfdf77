// The ODBC driver manager, loaded when an ODBC session first connects, so
// that SQLite and PostgreSQL runs never pay for loading it and its drivers.
#pragma once

#ifdef _WIN32
#include <windows.h>  // the ODBC headers of Windows build on its types
#endif
#include <sql.h>
#include <sqlext.h>

namespace ravlon {

#ifdef _WIN32
// The driver manager of Windows, loaded from the system folder only.
inline constexpr const char* kOdbcLibraryName = "odbc32.dll";
// Windows' driver manager converts narrow texts by the ANSI code page, which
// is not Latin-1 in 0x80-0x9F: every driver gets the wide calls there.
inline constexpr bool kOdbcWideTextOnly = true;
#else
// The run-time name of unixODBC's driver manager; its major version is its
// interface.
inline constexpr const char* kOdbcLibraryName = "libodbc.so.2";
inline constexpr bool kOdbcWideTextOnly = false;
#endif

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

// The platform's part (odbc_api_posix.cc, odbc_api_windows.cc).
// Returns the driver manager's library, loaded, or nullptr.
void* openOdbcLibrary();
// Returns the address of the function `name` in `library`, or nullptr.
void* odbcLibrarySymbol(void* library, const char* name);
// Unloads a library that openOdbcLibrary returned.
void closeOdbcLibrary(void* library);

}  // namespace ravlon
