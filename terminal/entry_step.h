// How the dialogue sends one entry: the step text it builds and whether it
// refuses the entry instead (a line break, or a step text too long). The
// dialogue and the fleet's preview both ask here, so they never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravlon {

// Longest step text (expected code and command) that is sent.
inline constexpr std::size_t kStepTextChars = 99;
// Room the step text needs beside its payload: "200UPDSYSDB ", the CRC in
// hex, the payload's length in decimal and two blanks.
inline constexpr std::size_t kStepFrameChars = 12 + 4 + 1 + 20 + 1;

struct EntryStep {
  enum class Refusal {
    kNone,
    kLineBreak,  // a CR or LF in the type, name or value
    kTooLong,    // the step text is longer than kStepTextChars
  };
  Refusal refusal = Refusal::kNone;
  // The length of "200UPDSYSDB <crc hex> <length> <payload>".
  std::size_t stepChars = 0;
  // The CRC of the payload "type name value", taken once for the length and
  // carried to the step text.
  uint16_t crc = 0;
  // No control byte (base/shown_bytes.h) in the type, name or value: the log
  // may show the step text as it is.
  bool plain = true;
};

// Returns the value an entry goes out with: an empty value as "0".
std::string_view sentValue(std::string_view value);

// Returns the step of the entry whose value is sent as `value` (see
// sentValue) and whether the dialogue refuses it.
EntryStep entryStep(std::string_view type, std::string_view name, std::string_view value);

// Writes "200UPDSYSDB <crc hex> <length> " (lower-case hex, decimal, as
// printf's "%x %zu " writes them) to `out`, which has room for
// kStepFrameChars; returns the end of what was written.
char* writeStepHead(uint16_t crc, std::size_t payloadChars, char* out);

// Writes the step text of an entry that `step` (entryStep of the same type,
// name and value) does not refuse to `out`, which has room for
// step.stepChars characters; returns its length.
std::size_t writeEntryStep(const EntryStep& step, std::string_view type, std::string_view name,
                           std::string_view value, char* out);

}  // namespace ravlon
