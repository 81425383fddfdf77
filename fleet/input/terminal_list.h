// The list of terminals a fleet loads: names in the order first given, each
// once, and the share of the list that one back-office machine takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

class TerminalList {
 public:
  // Returns true when `name` was new and is now the list's last name.
  bool add(std::string_view name);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// Adds the names of a list text to `list`: one name a line (LF or CR LF),
// blanks and tabs around it dropped, blank lines and lines starting with '#'
// skipped. Fails naming the line when a name holds a control character or a
// zero byte.
Status addListText(std::string_view text, TerminalList& list);

// Returns the FNV-1a hash (32 bits) of the name's bytes.
uint32_t fnv1a32(std::string_view text);

// Returns the share (from 1) of `count` shares that `name` belongs to. The
// share depends on the name alone, so machines that read the list at other
// moments still divide it disjointly and completely.
uint32_t shareOf(std::string_view name, uint32_t count);

// Returns the names of `names` that belong to share `index` of `count`.
std::vector<std::string> shareOfList(const std::vector<std::string>& names, uint32_t index,
                                     uint32_t count);

}  // namespace ravlon::fleet
