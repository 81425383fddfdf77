// The database systems that the setting DB_SYSTEM names, and how a value of
// it deciphered under a wrong settings key is told apart: the one rule that
// the load, the fleet's installation check and the settings tool share.
#pragma once

#include <string_view>

namespace ravlon {

// The database systems a driver exists for.
enum class DbSystem { kUnknown, kSqlite, kPostgres, kOdbc, kOracle };

// Returns the system that the DB_SYSTEM value names, compared without case.
DbSystem dbSystemOf(std::string_view dbSystem);

// Returns true when the DB_SYSTEM value is plain printable ASCII, as every
// driver name is; a value holding a byte below 0x20, 0x7F or from 0x80 on is
// one deciphered under a wrong settings key.
bool isDbSystemText(std::string_view dbSystem);

}  // namespace ravlon
