// Reading one key of one section of an ini-style text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// Limits of the file format: a line before its line end, the text before a
// key line's "=" (blanks at the start of the line not counted), and the
// section name a caller may ask for.
inline constexpr std::size_t kIniLineChars = 118;
inline constexpr std::size_t kIniKeyChars = 39;
inline constexpr std::size_t kIniSectionChars = 37;

// Why readIniEntry refused the file.
enum class IniFault : int32_t {
  kNone = 0,
  kSectionNameTooLong,  // the section name asked for is over 37 characters
  kLineTooLong,         // a line of the section is over 118 characters
  kKeyTooLong,          // a line of the section has over 39 characters before "="
  kValueTooLong,        // the value found does not fit the destination
};

struct IniProblem {
  IniFault fault = IniFault::kNone;
  // Number of the offending line, counted from 1; 0 when no line is meant.
  int32_t line = 0;
  // Length of the offending text in characters.
  std::size_t length = 0;
};

// Returns the length of `destination` when the lookup ends. The destination
// gets the value of `key` in the first section `section` of the file at
// `path`, trimmed of blanks and tabs, when the key is found; otherwise it
// stays as the caller left it. The lines of the section are checked against
// the format's limits on the way; input over a limit is never cut: the lookup
// then leaves the destination alone and says why in `*problem`. `size` is the
// destination's size in bytes, so a value holds at most size - 1 characters.
int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::string& path, IniProblem* problem = nullptr);

}  // namespace ravlon
