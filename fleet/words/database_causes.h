// The one table of the database codes the fleet names in words: the
// statuses of the connect, of the entry collection and of the fleet's own
// reads. Every code in it stands in the guide's table of database codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ravlon::fleet {

struct DatabaseCause {
  int32_t status;
  const char* text;  // without the code
};

// Returns the table, in the order of the guide's table.
std::span<const DatabaseCause> databaseCauses();

// Returns the words for a database status ("no database server listening"),
// from the one table of the database codes the fleet names; empty when the
// status is not in it.
std::string databaseStatusMeaning(int32_t status);

// Returns "status S (words)", or "status S" for a status without words.
std::string databaseStatusText(int32_t status);

}  // namespace ravlon::fleet
