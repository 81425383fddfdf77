#include "db/driver/libpq_api.h"

#include <dlfcn.h>

namespace ravlon {
namespace {

// The library's run-time name; its major version is its interface.
constexpr const char* kLibraryName = "libpq.so.5";

template <typename F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

// Returns true with every function of `api` found in `library`.
bool bindAll(void* library, LibPq& api) {
#define RAVLON_BIND(name) bind(library, #name, api.name)
  return RAVLON_BIND(PQclear) && RAVLON_BIND(PQcancel) && RAVLON_BIND(PQconsumeInput) &&
         RAVLON_BIND(PQflush) && RAVLON_BIND(PQfreeCancel) && RAVLON_BIND(PQgetCancel) &&
         RAVLON_BIND(PQisBusy) && RAVLON_BIND(PQsendDescribePrepared) &&
         RAVLON_BIND(PQsendPrepare) && RAVLON_BIND(PQsendQuery) && RAVLON_BIND(PQsendQueryParams) &&
         RAVLON_BIND(PQsetnonblocking) && RAVLON_BIND(PQcmdStatus) && RAVLON_BIND(PQcmdTuples) &&
         RAVLON_BIND(PQconnectPoll) && RAVLON_BIND(PQconnectStartParams) &&
         RAVLON_BIND(PQconnectionNeedsPassword) && RAVLON_BIND(PQerrorMessage) &&
         RAVLON_BIND(PQfinish) && RAVLON_BIND(PQgetResult) && RAVLON_BIND(PQgetisnull) &&
         RAVLON_BIND(PQgetlength) && RAVLON_BIND(PQgetvalue) && RAVLON_BIND(PQnfields) &&
         RAVLON_BIND(PQnparams) && RAVLON_BIND(PQntuples) && RAVLON_BIND(PQresultErrorField) &&
         RAVLON_BIND(PQresultStatus) && RAVLON_BIND(PQsendQueryPrepared) &&
         RAVLON_BIND(PQsetErrorVerbosity) && RAVLON_BIND(PQsetNoticeProcessor) &&
         RAVLON_BIND(PQsetSingleRowMode) && RAVLON_BIND(PQsocket) && RAVLON_BIND(PQstatus);
#undef RAVLON_BIND
}

const LibPq* load() {
  static LibPq api;
  // The library stays loaded until the process ends.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  if (!bindAll(library, api)) {
    ::dlclose(library);
    return nullptr;
  }
  return &api;
}

}  // namespace

const LibPq* loadLibPq() {
  // Loaded once; the run is single-threaded, and the initialisation of a
  // local static is safe for the tests' threads too.
  static const LibPq* const loaded = load();
  return loaded;
}

}  // namespace ravlon
