// The mappings of the native drivers' failures to Oracle status codes
// (db/oracle_status.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlon {

// Returns the Oracle status for an SQLite result code (extended codes
// accepted) and the message SQLite gave with it; 0 for SQLITE_OK and
// SQLITE_DONE. The message only tells apart the kinds of SQLITE_ERROR.
int32_t sqliteStatus(int resultCode, std::string_view message);

// Returns the Oracle status for a PostgreSQL SQLSTATE of five characters.
int32_t postgresStatus(std::string_view sqlState);

}  // namespace ravlon
