/*
 * Looks up one key in an ini-style file by scanning its lines in order: first to the section's
 * header, then through that section until the key, the next section or a broken limit ends the
 * scan. Both readIniEntry overloads run the same lookUpEntry and differ only in where the lines
 * come from, an open file or a vector filled earlier by readIniLines. The destination is written
 * only when the key is found and its value fits.
 */
#include "settings/definition_file.h"

#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace ravlon {
namespace {

int32_t lengthOf(const std::string& text) {
  return static_cast<int32_t>(text.size());
}

// A refusal returns the same length as a key that was not found, so a caller can tell the two
// apart only through `problem`.
int32_t refuse(IniProblem* problem, IniFault fault, int32_t line, std::size_t length,
               const std::string& destination) {
  if (problem != nullptr) *problem = IniProblem{fault, line, length};
  return lengthOf(destination);
}

}  // namespace

// Only the right end is trimmed, so a header with a blank before it does not match. The size test
// comes first and also keeps front() and back() off an empty string.
bool isIniHeader(std::string_view line, std::string_view section) {
  std::string trimmed(line);
  trimRight(trimmed);
  return trimmed.size() == section.size() + 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
         trimmed.compare(1, section.size(), section) == 0;
}

IniLine readIniLine(std::string_view text) {
  IniLine read;
  std::string line(text);
  trimBoth(line);
  // Tested before the search for "=", so a line such as "[a=b" ends the section. An indented "["
  // ends it too, though isIniHeader would not accept that line as a header.
  if (!line.empty() && line.front() == '[') {
    read.kind = IniLine::Kind::kSectionEnd;
    return read;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos || equals == 0) return read;
  read.kind = IniLine::Kind::kKey;
  // Taken before the key is trimmed, so blanks in front of "=" count: "SQL002 =x" has 7 key
  // characters but a key of 6.
  read.keyChars = equals;
  read.key = line.substr(0, equals);
  trimRight(read.key);
  read.value = line.substr(equals + 1);
  trimBoth(read.value);
  return read;
}

namespace {

// The lookup of readIniEntry over the lines that `next` gives one by one.
template <typename NextLine>
int32_t lookUpEntry(std::string_view section, std::string_view key, std::string& destination,
                    std::size_t size, NextLine next, IniProblem* problem, int32_t* foundLine) {
  std::string line;
  int32_t lineNumber = 0;
  bool found = false;
  // Lines up to the header are not measured, so an overlong line before the section does no harm.
  while (next(line)) {
    ++lineNumber;
    if (isIniHeader(line, section)) {
      found = true;
      break;
    }
  }
  if (!found) return lengthOf(destination);

  while (next(line)) {
    ++lineNumber;
    const std::size_t rawLength = line.size();
    IniLine read = readIniLine(line);
    // Must come before the length check, so that the line that opens the next section is never
    // refused for its length.
    if (read.kind == IniLine::Kind::kSectionEnd) break;
    // Counts the line as read, blanks included, and applies to passed-over lines and other keys as
    // well.
    if (rawLength > kIniLineChars) {
      return refuse(problem, IniFault::kLineTooLong, lineNumber, rawLength, destination);
    }
    if (read.kind == IniLine::Kind::kPassedOver) continue;
    if (read.keyChars > kIniKeyChars) {
      return refuse(problem, IniFault::kKeyTooLong, lineNumber, read.keyChars, destination);
    }
    if (read.key != key) continue;
    // Testing for 0 first keeps size - 1 from wrapping around. A size of 6 takes a value of 5
    // characters.
    if (size == 0 || read.value.size() > size - 1) {
      return refuse(problem, IniFault::kValueTooLong, lineNumber, read.value.size(), destination);
    }
    destination = std::move(read.value);
    // Set for an empty value too, which lets a caller tell an empty key from a missing one.
    if (foundLine != nullptr) *foundLine = lineNumber;
    break;
  }
  return lengthOf(destination);
}

}  // namespace

int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::string& path, IniProblem* problem,
                     int32_t* foundLine) {
  // Reset first, so that a caller reusing these variables never sees the result of an earlier
  // lookup.
  if (problem != nullptr) *problem = IniProblem{};
  if (foundLine != nullptr) *foundLine = 0;
  if (section.size() > kIniSectionChars) {
    return refuse(problem, IniFault::kSectionNameTooLong, 0, section.size(), destination);
  }
  File file;
  // A file that cannot be opened looks like a missing key: no fault is set.
  if (openForReading(path, file) != FileStatus::kOk) return lengthOf(destination);
  // A CR at the very end of the file goes like the blanks the lines lose.
  LineReader lines(file, LineReader::LastCr::kIsLineEnd);
  return lookUpEntry(
      section, key, destination, size, [&](std::string& line) { return lines.next(line); }, problem,
      foundLine);
}

bool readIniLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  File file;
  if (openForReading(path, file) != FileStatus::kOk) return false;
  LineReader reader(file, LineReader::LastCr::kIsLineEnd);
  for (std::string line; reader.next(line);) lines.push_back(line);
  return true;
}

int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::vector<std::string>& lines, IniProblem* problem,
                     int32_t* foundLine) {
  if (problem != nullptr) *problem = IniProblem{};
  if (foundLine != nullptr) *foundLine = 0;
  if (section.size() > kIniSectionChars) {
    return refuse(problem, IniFault::kSectionNameTooLong, 0, section.size(), destination);
  }
  // Starts at 0 on each call and is shared by both loops of the lookup, so the second loop goes on
  // right after the header.
  std::size_t at = 0;
  return lookUpEntry(
      section, key, destination, size,
      [&](std::string& line) {
        if (at >= lines.size()) return false;
        line = lines[at++];
        return true;
      },
      problem, foundLine);
}

}  // namespace ravlon
