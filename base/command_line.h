// The pieces of a command line that every program of the project reads the
// same way: options with their value attached after "=" or as the next
// argument, and numbers in a range. A program writes its options as a table
// of rows; one loop walks the arguments against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"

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

// Reads an option's value its own way and stores it, or fails with the
// message shown.
using OptionReader = std::function<Status(const std::string& value)>;

// Where an option's value goes, which also says how it is read: a flag
// (takes no value), a number in the row's range, a text (the last one given
// wins), a list of texts (each one given is added), or its own reader.
using OptionTarget = std::variant<bool*, int*, int64_t*, uint32_t*, std::size_t*, std::string*,
                                  std::vector<std::string>*, OptionReader>;

// One option of a program. The value follows as the next argument or after
// "=" ("--jobs=8"); a one-letter alias that takes a value also takes it
// attached ("-j8").
struct OptionRow {
  const char* name;   // "--jobs"
  const char* alias;  // "-j"; nullptr for none
  OptionTarget target;
  int64_t low = 0;  // a number's range
  int64_t high = 0;
  bool nonEmpty = false;       // true: an empty value is refused
  const char* rangeNote = "";  // added to the message of a number out of range
};

// Returns done with every option of `args` read into its row's target, and
// every other argument added to `operands` ("-" is one; "--" ends the
// options); fails at the first argument refused. Without `operands` every
// argument must be an option.
Status readCommandLine(const std::vector<std::string>& args, const std::vector<OptionRow>& table,
                       std::vector<std::string>* operands);

}  // namespace ravlon
