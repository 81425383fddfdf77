// Loading unixODBC's driver manager with the dynamic loader.
#include <dlfcn.h>

#include "db/driver/odbc_api.h"

namespace ravlon {

void* openOdbcLibrary() {
  return ::dlopen(kOdbcLibraryName, RTLD_NOW | RTLD_LOCAL);
}

void* odbcLibrarySymbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

void closeOdbcLibrary(void* library) {
  ::dlclose(library);
}

}  // namespace ravlon
