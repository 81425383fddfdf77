// The rule by which ravlon-load takes its user and terminal name arguments,
// in one place so that the fleet's preview refuses a name as the load would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlon {

// Why a name argument is refused.
enum class NameRefusal {
  kNone,              // taken
  kNotLatin1,         // valid UTF-8 with a character above U+00FF
  kTooLong,           // more Latin-1 characters than the name may hold
  kControlCharacter,  // C0, DEL or C1: it would split a log line or a row key
};

// Fills `name` with `argument` in Latin-1 (UTF-8 converted, other bytes as
// they are, since they are Latin-1 already) and returns why a name of at
// most `limit` characters is refused, kNone when it is taken.
NameRefusal takeNameArgument(std::string_view argument, std::size_t limit, std::string& name);

// Returns the text that follows the name's own word ("Terminalname") in the
// refusal, " zu lang"; the empty text for kNone.
const char* nameRefusalText(NameRefusal why);

}  // namespace ravlon
