/*
 * Collects distinct names from list texts and divides them into shares by hash. A set beside the
 * vector tells whether a name is new, while the vector keeps the order of first mention.
 */
#include "fleet/input/terminal_list.h"

namespace ravlon::fleet {

bool TerminalList::add(std::string_view name) {
  if (!seen_.emplace(name).second) return false;
  names_.emplace_back(name);
  return true;
}

Status addListText(std::string_view text, TerminalList& list) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end takes all that is left; npos + 1 would wrap to 0 and the loop
    // would never end.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == line.npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (line.front() == '#') continue;
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 names, pass. A tab inside a name
      // is refused.
      if (byte < 0x20 || byte == 0x7F) {
        return Status::failed("line " + std::to_string(lineNumber) + " holds a control character");
      }
    }
    list.add(line);
  }
  return Status::done();
}

uint32_t fnv1a32(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

uint32_t shareOf(std::string_view name, uint32_t count) {
  // Shares count from 1; `count` must not be 0, as it divides.
  return fnv1a32(name) % count + 1;
}

std::vector<std::string> shareOfList(const std::vector<std::string>& names, uint32_t index,
                                     uint32_t count) {
  std::vector<std::string> share;
  for (const std::string& name : names) {
    if (shareOf(name, count) == index) share.push_back(name);
  }
  return share;
}

}  // namespace ravlon::fleet
