#include "settings/definition_file.h"

#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace ravlon {
namespace {

int32_t lengthOf(const std::string& text) {
  return static_cast<int32_t>(text.size());
}

int32_t refuse(IniProblem* problem, IniFault fault, int32_t line, std::size_t length,
               const std::string& destination) {
  if (problem != nullptr) *problem = IniProblem{fault, line, length};
  return lengthOf(destination);
}

}  // namespace

int32_t readIniEntry(std::string_view section, std::string_view key, std::string& destination,
                     std::size_t size, const std::string& path, IniProblem* problem) {
  if (problem != nullptr) *problem = IniProblem{};
  if (section.size() > kIniSectionChars) {
    return refuse(problem, IniFault::kSectionNameTooLong, 0, section.size(), destination);
  }
  File file;
  if (openForReading(path, file) != FileStatus::kOk) return lengthOf(destination);
  // A CR at the very end of the file goes like the blanks the lines lose.
  LineReader lines(file, LineReader::LastCr::kIsLineEnd);

  std::string header;
  header.reserve(section.size() + 2);
  header.append("[").append(section).append("]");

  std::string line;
  int32_t lineNumber = 0;
  bool found = false;
  while (lines.next(line)) {
    ++lineNumber;
    if (trimRight(line) == header) {
      found = true;
      break;
    }
  }
  if (!found) return lengthOf(destination);

  while (lines.next(line)) {
    ++lineNumber;
    const std::size_t rawLength = line.size();
    trimBoth(line);
    if (!line.empty() && line.front() == '[') break;
    if (rawLength > kIniLineChars) {
      return refuse(problem, IniFault::kLineTooLong, lineNumber, rawLength, destination);
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    if (equals > kIniKeyChars) {
      return refuse(problem, IniFault::kKeyTooLong, lineNumber, equals, destination);
    }
    std::string keyPart = line.substr(0, equals);
    if (trimRight(keyPart) != key) continue;
    std::string value = line.substr(equals + 1);
    trimBoth(value);
    if (size == 0 || value.size() > size - 1) {
      return refuse(problem, IniFault::kValueTooLong, lineNumber, value.size(), destination);
    }
    destination = std::move(value);
    break;
  }
  return lengthOf(destination);
}

}  // namespace ravlon
