#include "db/driver/odbc_api.h"

namespace ravlon {
namespace {

template <typename F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(odbcLibrarySymbol(library, name));
  return out != nullptr;
}

// Returns true with every function of `api` found in `library`.
bool bindAll(void* library, OdbcApi& api) {
#define RAVLON_BIND(name) bind(library, #name, api.name)
  return RAVLON_BIND(SQLAllocHandle) && RAVLON_BIND(SQLBindParameter) && RAVLON_BIND(SQLCancel) &&
         RAVLON_BIND(SQLCloseCursor) && RAVLON_BIND(SQLConnect) && RAVLON_BIND(SQLConnectW) &&
         RAVLON_BIND(SQLDataSources) && RAVLON_BIND(SQLDisconnect) &&
         RAVLON_BIND(SQLDriverConnectW) && RAVLON_BIND(SQLDrivers) && RAVLON_BIND(SQLEndTran) &&
         RAVLON_BIND(SQLExecDirect) && RAVLON_BIND(SQLExecute) && RAVLON_BIND(SQLFetch) &&
         RAVLON_BIND(SQLFreeHandle) && RAVLON_BIND(SQLGetConnectAttr) && RAVLON_BIND(SQLGetData) &&
         RAVLON_BIND(SQLGetDiagRec) && RAVLON_BIND(SQLGetInfo) && RAVLON_BIND(SQLNumParams) &&
         RAVLON_BIND(SQLNumResultCols) && RAVLON_BIND(SQLPrepare) && RAVLON_BIND(SQLPrepareW) &&
         RAVLON_BIND(SQLRowCount) && RAVLON_BIND(SQLSetConnectAttr) && RAVLON_BIND(SQLSetEnvAttr) &&
         RAVLON_BIND(SQLSetStmtAttr);
#undef RAVLON_BIND
}

const OdbcApi* load() {
  static OdbcApi api;
  // The library stays loaded until the process ends: drivers it loaded may
  // still run code at exit.
  void* library = openOdbcLibrary();
  if (library == nullptr) return nullptr;
  if (!bindAll(library, api)) {
    closeOdbcLibrary(library);
    return nullptr;
  }
  return &api;
}

}  // namespace

const OdbcApi* loadOdbcApi() {
  // Loaded once; the initialisation of a local static is safe for the
  // tests' threads too.
  static const OdbcApi* const loaded = load();
  return loaded;
}

}  // namespace ravlon
