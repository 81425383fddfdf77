// Reading one key of one section of an ini-style text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Returns true when `line`, as read, is the header of `section`: "[", the
// name and "]" from the first column, blanks and tabs after it allowed.
bool isIniHeader(std::string_view line, std::string_view section);

// One line inside a section, as readIniEntry reads it.
struct IniLine {
  enum class Kind {
    kPassedOver,  // no "=", or nothing but blanks and tabs before it
    kSectionEnd,  // its first character other than blanks and tabs is "["
    kKey,         // a key line
  };
  Kind kind = Kind::kPassedOver;
  std::string key;    // the text before the first "=", without blanks at its end
  std::string value;  // the text after it, without blanks at either end
  // Characters before the "=", not counting blanks at the start of the line.
  std::size_t keyChars = 0;
};

// Returns how `line` reads inside a section.
IniLine readIniLine(std::string_view line);

// Returns the length of `destination` when the lookup ends. The destination
// gets the value of `key` in the first section `section` of the file at
// `path`, trimmed of blanks and tabs, when the key is found; otherwise it
// stays as the caller left it. The lines of the section are checked against
// the format's limits on the way; input over a limit is never cut: the lookup
// then leaves the destination alone and says why in `*problem`. `size` is the
// destination's size in bytes, so a value holds at most size - 1 characters.
// `foundLine`, when given, receives the number of the line the value came
// from, counted from 1; 0 when none did.
int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::string& path, IniProblem* problem = nullptr,
                     int32_t* foundLine = nullptr);

// Returns true with every line of the file at `path` in `lines`, as
// readIniEntry reads them, for lookups that read the file once; false when
// the file cannot be opened.
bool readIniLines(const std::string& path, std::vector<std::string>& lines);

// readIniEntry over the lines of a file read before with readIniLines.
int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::vector<std::string>& lines,
                     IniProblem* problem = nullptr, int32_t* foundLine = nullptr);

}  // namespace ravlon
