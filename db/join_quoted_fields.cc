/*
 * Builds a quoted comma list from one row, clamping its field count first.
 */
#include "db/join_quoted_fields.h"

#include <algorithm>

#include "base/text.h"

namespace ravlon {

std::string joinQuotedFields(const ValueRow& row) {
  std::string joined;
  const int32_t count = row.fieldCount < 0 ? 0 : std::min(row.fieldCount, kValueRowFields);
  std::string field;
  for (int32_t i = 0; i < count; ++i) {
    // The cut precedes the trim, so leading blanks use up kept characters.
    field.assign(row.fields[static_cast<std::size_t>(i)], 0, kValueFieldChars);
    trimBoth(field);
    joined.push_back('"');
    joined.append(field);
    joined.append("\",");
  }
  // Drops the last field's comma; popping an empty string would be undefined.
  if (!joined.empty()) joined.pop_back();
  return joined;
}

}  // namespace ravlon
