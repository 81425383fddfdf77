// The one table of the database codes the fleet names in words: the
// statuses of the connect, of the entry collection and of the fleet's own
// reads. Every code in it stands in the guide's table of database codes.
#pragma once

#include <cstdint>
#include <span>

namespace ravlon::fleet {

struct DatabaseCause {
  int32_t status;
  const char* text;  // without the code
};

// Returns the table, in the order of the guide's table.
std::span<const DatabaseCause> databaseCauses();

}  // namespace ravlon::fleet
