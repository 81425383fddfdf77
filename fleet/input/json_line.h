// Reading one line of a JSON lines file whose objects are flat: every member
// a string, a number, true, false or null, as the fleet's report writes them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/status.h"

namespace ravlon::fleet {

struct JsonValue {
  enum class Kind { kString, kNumber, kTrue, kFalse, kNull };
  Kind kind = Kind::kNull;
  std::string text;  // a string's value (UTF-8), a number's text
};

// Returns done with the members of the flat JSON object `line` in
// `members`; otherwise why the line is no such object (a nested value, a
// member named twice, bad escapes, invalid UTF-8, text after the object).
Status readFlatObject(std::string_view line, std::unordered_map<std::string, JsonValue>& members);

}  // namespace ravlon::fleet
