/*
 * Matches an upper-cased copy of the whole value against fixed names, and separately scans a
 * value's bytes for printable ASCII.
 */
#include "load/db_system.h"

#include <string>

#include "base/text.h"

namespace ravlon {

DbSystem dbSystemOf(std::string_view dbSystem) {
  std::string name(dbSystem);
  upperCase(name);
  if (name == "SQLITE") return DbSystem::kSqlite;
  if (name == "POSTGRES" || name == "POSTGRESQL") return DbSystem::kPostgres;
  if (name == "ODBC") return DbSystem::kOdbc;
  if (name == "ORACLE") return DbSystem::kOracle;
  return DbSystem::kUnknown;
}

bool isDbSystemText(std::string_view dbSystem) {
  for (char c : dbSystem) {
    // Where char is signed, 0xE4 would compare as -28; the cast makes it 228, refused by the upper
    // bound.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace ravlon
