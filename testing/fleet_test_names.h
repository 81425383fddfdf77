// Readable names for the table cases of the fleet's tests.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace ravlon::fleet {

// Returns "Case<index>_" and `text` with every character but letters and
// digits as '_'.
inline std::string testName(std::size_t index, std::string_view text) {
  std::string name = "Case" + std::to_string(index) + "_";
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace ravlon::fleet
