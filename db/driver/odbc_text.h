// Texts at the ODBC interface: Latin-1 to and from UTF-16 (the wide calls
// and SQL_C_WCHAR), and the values of a driver connection string.
#pragma once

#include <string>
#include <string_view>

namespace ravlon {

// Returns the Latin-1 `text` as UTF-16: each byte is the code unit of the
// same number.
std::u16string latin1ToUtf16(std::string_view text);

// Returns true and fills `latin1` when every character of the UTF-16 `text`
// has a Latin-1 form; false (and `latin1` empty) for a character above
// U+00FF, a surrogate pair included: nothing is ever replaced or dropped.
bool utf16ToLatin1(std::u16string_view text, std::string& latin1);

// Returns `value` in braces for a connection string, each "}" doubled, so
// that ";", "=" and braces inside it keep their meaning as text.
std::string connectBraced(std::string_view value);

// Returns true when `value` can stand unbraced in a connection string: it
// holds none of ";", "{", "}", "=" and no zero byte.
bool connectPlainValueOk(std::string_view value);

}  // namespace ravlon
