// Joining the fetched row of the value query into one quoted comma list.
#pragma once

#include <string>

#include "db/database.h"

namespace ravlon {

// Returns the row's fields, each trimmed of blanks and tabs and enclosed in
// double quotes, separated by single commas; the empty text for no fields.
std::string joinQuotedFields(const ValueRow& row);

}  // namespace ravlon
