// Loading the driver manager of Windows, odbc32.dll. It is loaded by its
// full path in the system folder: a bare name would be searched in the
// program's and the working folder first, where a planted odbc32.dll would
// run inside the tool.
#include <string>

#include "db/driver/odbc_api.h"

namespace ravlon {

void* openOdbcLibrary() {
  const UINT size = ::GetSystemDirectoryW(nullptr, 0);
  if (size == 0) return nullptr;
  std::wstring path(size, L'\0');
  const UINT length = ::GetSystemDirectoryW(path.data(), size);
  if (length == 0 || length >= size) return nullptr;
  path.resize(length);
  path += L"\\";
  for (const char* c = kOdbcLibraryName; *c != '\0'; ++c) path.push_back(static_cast<wchar_t>(*c));
  return ::LoadLibraryW(path.c_str());
}

void* odbcLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeOdbcLibrary(void* library) {
  ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace ravlon
