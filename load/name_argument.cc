#include "load/name_argument.h"

#include "base/latin1.h"
#include "base/shown_bytes.h"

namespace ravlon {

NameRefusal takeNameArgument(std::string_view argument, std::size_t limit, std::string& name) {
  // The length counts Latin-1 characters, the tool's text, so a name typed
  // in a UTF-8 shell is converted first.
  if (utf8ToLatin1(argument, name) == Utf8ToLatin1::kNotLatin1) return NameRefusal::kNotLatin1;
  if (name.size() > limit) return NameRefusal::kTooLong;
  if (hasControlCharacter(name)) return NameRefusal::kControlCharacter;
  return NameRefusal::kNone;
}

const char* nameRefusalText(NameRefusal why) {
  switch (why) {
    case NameRefusal::kNone:
      return "";
    case NameRefusal::kNotLatin1:
      return " mit Zeichen au\xDF"
             "erhalb Latin-1";
    case NameRefusal::kTooLong:
      return " zu lang";
    case NameRefusal::kControlCharacter:
      return " mit Steuerzeichen";
  }
  return "";
}

}  // namespace ravlon
