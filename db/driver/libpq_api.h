// The PostgreSQL client library, loaded when a PostgreSQL session first needs
// it. Linking it into the tool would make every run pay for loading it and
// the twenty-odd libraries behind it (about 12 ms and 5 MiB at each start),
// SQLite runs included.
#pragma once

#include <libpq-fe.h>

namespace ravlon {

// The client functions the PostgreSQL driver calls, by their library names.
struct LibPq {
  decltype(&::PQclear) PQclear;
  decltype(&::PQsetnonblocking) PQsetnonblocking;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQsendQuery) PQsendQuery;
  decltype(&::PQsendPrepare) PQsendPrepare;
  decltype(&::PQsendDescribePrepared) PQsendDescribePrepared;
  decltype(&::PQisBusy) PQisBusy;
  decltype(&::PQgetCancel) PQgetCancel;
  decltype(&::PQfreeCancel) PQfreeCancel;
  decltype(&::PQflush) PQflush;
  decltype(&::PQconsumeInput) PQconsumeInput;
  decltype(&::PQcancel) PQcancel;
  decltype(&::PQcmdStatus) PQcmdStatus;
  decltype(&::PQcmdTuples) PQcmdTuples;
  decltype(&::PQconnectPoll) PQconnectPoll;
  decltype(&::PQconnectStartParams) PQconnectStartParams;
  decltype(&::PQconnectionNeedsPassword) PQconnectionNeedsPassword;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQgetlength) PQgetlength;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQnfields) PQnfields;
  decltype(&::PQnparams) PQnparams;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQresultErrorField) PQresultErrorField;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQsendQueryPrepared) PQsendQueryPrepared;
  decltype(&::PQsetErrorVerbosity) PQsetErrorVerbosity;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
  decltype(&::PQsetSingleRowMode) PQsetSingleRowMode;
  decltype(&::PQsocket) PQsocket;
  decltype(&::PQstatus) PQstatus;
};

// Returns the client library's functions, loading the library on the first
// call; nullptr when it or one of its functions cannot be found. The table
// never changes once loaded.
const LibPq* loadLibPq();

}  // namespace ravlon
