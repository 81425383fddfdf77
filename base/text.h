// Text helpers with the tool's own notion of white space (blank and tab only)
// and of upper case (ASCII letters only). Texts are single-byte (Latin-1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// Returns true for the blank and the tab, the only white space of the tool.
inline bool isBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

// Returns `text` without blanks and tabs at its end (changed in place).
std::string& trimRight(std::string& text);

// Returns `text` without blanks and tabs at either end (changed in place).
std::string& trimBoth(std::string& text);

// Returns `text` with a-z replaced by A-Z (changed in place); every other
// byte, Latin-1 letters included, stays as it is.
std::string& upperCase(std::string& text);

// Fills `destination` with at most `length` characters of `source` from
// `start` on; length 0 copies to the end; a start at or past the end or a
// negative length gives the empty text.
void substring(std::string_view source, int32_t start, int32_t length, std::string& destination);

// Returns the position of the n-th occurrence of `c` (n counts from 1); with
// fewer than n occurrences the position of the last one; -1 with none.
int32_t findNthChar(std::string_view text, char c, int32_t n);

}  // namespace ravlon
