// Conversion between the tool's single-byte Latin-1 text and UTF-8, the
// encoding in which databases and shells commonly hold text.
#pragma once

#include <string>
#include <string_view>

namespace ravlon {

// Returns true when `text` is valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence. Plain ASCII is valid UTF-8.
bool isValidUtf8(std::string_view text);

// How a text read as UTF-8 came out in Latin-1.
enum class Utf8ToLatin1 {
  kConverted,  // valid UTF-8, every character has a Latin-1 form
  kNotUtf8,    // not valid UTF-8: taken byte for byte
  kNotLatin1,  // valid UTF-8 holding a character above U+00FF
};

// Returns how `text` converts and fills `latin1`: the converted text, the
// bytes as they are when `text` is not UTF-8, or the empty text when a
// character has no Latin-1 form (nothing is ever replaced or dropped).
Utf8ToLatin1 utf8ToLatin1(std::string_view text, std::string& latin1);

// Returns the Latin-1 `text` encoded as UTF-8.
std::string latin1ToUtf8(std::string_view text);

}  // namespace ravlon
