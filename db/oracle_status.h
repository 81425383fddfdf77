// The Oracle status codes that every database operation reports: the one
// table of them. The drivers' mappings to them are in db/driver/.
#pragma once

#include <cstdint>

namespace ravlon {

namespace ora {
// Callers compare with this value to detect failure, so an error must not map to it;
// SqliteDriver::failure turns such a result into kInternalError.
inline constexpr int32_t kSuccess = 0;
// The one positive code, so a test for negative values misses it. SqliteDriver gives it at the end
// of a query's rows and for a fixed statement that changed no row.
inline constexpr int32_t kNoData = 1403;
inline constexpr int32_t kUniqueViolated = -1;
inline constexpr int32_t kResourceBusy = -54;
inline constexpr int32_t kDeadlock = -60;
inline constexpr int32_t kInternalError = -600;
inline constexpr int32_t kInvalidSql = -900;
// SqliteDriver::closeQuery also returns this for a query that was prepared but not opened,
// although it does release it.
inline constexpr int32_t kInvalidCursor = -1001;
inline constexpr int32_t kInvalidIdentifier = -904;
inline constexpr int32_t kTooManyValues = -913;
inline constexpr int32_t kInconsistentTypes = -932;
inline constexpr int32_t kNoSuchTable = -942;
// SqliteDriver uses this both for a bind count that differs from the placeholders and for
// parameters the tool does not bind.
inline constexpr int32_t kNotAllBound = -1008;
inline constexpr int32_t kCancelled = -1013;
inline constexpr int32_t kLogonDenied = -1017;
inline constexpr int32_t kNoPrivilege = -1031;
inline constexpr int32_t kInitializing = -1033;
inline constexpr int32_t kIoError = -1115;
inline constexpr int32_t kNotADataFile = -1157;
inline constexpr int32_t kValueTooLarge = -1401;
inline constexpr int32_t kNullFetched = -1405;
inline constexpr int32_t kValueCut = -1406;
inline constexpr int32_t kCannotUpdateToNull = -1407;
inline constexpr int32_t kSchemaMissing = -1435;
inline constexpr int32_t kWriteInReadOnly = -1456;
inline constexpr int32_t kPrecisionExceeded = -1438;
inline constexpr int32_t kDivisionByZero = -1476;
inline constexpr int32_t kCorrupt = -1578;
inline constexpr int32_t kTableFull = -1653;
inline constexpr int32_t kInvalidNumber = -1722;
inline constexpr int32_t kRolledBack = -2091;
inline constexpr int32_t kCheckViolated = -2290;
inline constexpr int32_t kParentKeyMissing = -2291;
inline constexpr int32_t kConnectionLost = -3113;
inline constexpr int32_t kNotConnected = -3114;
inline constexpr int32_t kOutOfMemory = -4030;
inline constexpr int32_t kColumnTooNarrow = -12899;
// SqliteDriver returns this when the service is not the path of an existing regular file.
inline constexpr int32_t kServiceUnknown = -12154;
inline constexpr int32_t kConnectTimeout = -12170;
inline constexpr int32_t kTooManySessions = -12516;
inline constexpr int32_t kConnectionClosed = -12537;
inline constexpr int32_t kNoSuchDriver = -12538;
inline constexpr int32_t kNoListener = -12541;
inline constexpr int32_t kReadOnly = -16000;
// After this status SqliteDriver::fetchRow leaves the row cut just behind the failing column, so
// the row's size is that column's number, counted from 1.
inline constexpr int32_t kBadCharacter = -29275;
}  // namespace ora

}  // namespace ravlon
