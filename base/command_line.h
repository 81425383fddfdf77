// The pieces of a command line that every program of the project reads the
// same way: options with their value attached after "=" or as the next
// argument, and numbers in a range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlon {

// An argument split into the option's name and a value attached to it.
struct OptionArgument {
  std::string name;                     // "--jobs"
  std::optional<std::string> attached;  // "8" of "--jobs=8"; none for "--jobs"
};

// Returns `arg` split at its first "=" when it is a long option ("--name=
// value"); any other argument is a name without an attached value.
OptionArgument splitOption(const std::string& arg);

// Returns the whole of `text` read as a decimal number in [low, high] (an
// optional leading minus, no blanks, no plus), or nothing.
std::optional<int64_t> readNumber(std::string_view text, int64_t low, int64_t high);

}  // namespace ravlon
