/*
 * Converts between Latin-1 and UTF-16 one unit at a time, and quotes or checks connection string
 * values, with no state shared between the functions.
 */
#include "db/driver/odbc_text.h"

namespace ravlon {

std::u16string latin1ToUtf16(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Through unsigned char first: where char is signed, byte 0xE4 would otherwise widen to 0xFFE4.
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

bool utf16ToLatin1(std::u16string_view text, std::string& latin1) {
  latin1.clear();
  latin1.reserve(text.size());
  for (char16_t unit : text) {
    if (unit > 0xFF) {
      latin1.clear();
      return false;
    }
    latin1.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
  }
  return true;
}

std::string connectBraced(std::string_view value) {
  std::string braced = "{";
  for (char c : value) {
    braced.push_back(c);
    if (c == '}') braced.push_back('}');
  }
  braced.push_back('}');
  return braced;
}

bool connectPlainValueOk(std::string_view value) {
  // The length 5 keeps the zero byte in the set, which a bare literal would lose.
  return value.find_first_of(std::string_view(";{}=\0", 5)) == std::string_view::npos;
}

}  // namespace ravlon
