// How the dialogue sends one entry: the step text it would build and whether
// it refuses the entry instead (a line break, or a step text too long). The
// dialogue and the fleet's preview both ask here, so they never disagree.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravlon {

// Longest step text (expected code and command) that is sent.
inline constexpr std::size_t kStepTextChars = 99;

struct EntryStep {
  enum class Refusal {
    kNone,
    kLineBreak,  // a CR or LF in the type, name or value
    kTooLong,    // the step text is longer than kStepTextChars
  };
  Refusal refusal = Refusal::kNone;
  // The length of "200UPDSYSDB <crc hex> <length> <payload>".
  std::size_t stepChars = 0;
};

// Returns the value an entry goes out with: an empty value as "0".
std::string_view sentValue(std::string_view value);

// Returns the step of the entry whose value is sent as `value` (see
// sentValue) and whether the dialogue refuses it.
EntryStep entryStep(std::string_view type, std::string_view name, std::string_view value);

}  // namespace ravlon
