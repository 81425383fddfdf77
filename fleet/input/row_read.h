// A terminal's row as the fleet reads it from the terminal table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravlon::fleet {

// A terminal's row as the fleet read it before or after a load.
struct RowRead {
  int32_t queryStatus = 0;  // status of the read; 0 when it worked
  bool found = false;       // the terminal table holds the row
  // Every column of the row as text (NULL: none), to tell whether a load
  // touched it.
  std::vector<std::optional<std::string>> columns;
  std::optional<int32_t> loadStatus;  // TrmDst
  bool active = false;                // TrmDac other than 0

  bool operator==(const RowRead& other) const = default;
};

}  // namespace ravlon::fleet
