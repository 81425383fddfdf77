/*
 * Walks the arguments once, left to right, and writes each value straight through the pointer or
 * reader in its option's row. An argument is first split at "=", then looked up by its whole name,
 * and only then tried as a short alias with its value attached. Values reach their targets as they
 * are read, so a failure leaves the earlier ones stored.
 */
#include "base/command_line.h"

#include <charconv>
#include <cstring>
#include <type_traits>

namespace ravlon {
namespace {

// Returns the row named `name` (or aliased so), or nullptr.
const OptionRow* findRow(const std::vector<OptionRow>& table, const std::string& name) {
  for (const OptionRow& row : table) {
    if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
  }
  return nullptr;
}

// Returns true when the row's target takes no value.
bool isFlag(const OptionRow& row) {
  return std::holds_alternative<bool*>(row.target);
}

// Returns the row of a one-letter alias that takes a value and begins
// `arg` ("-j8"), or nullptr.
const OptionRow* findAttachedAlias(const std::vector<OptionRow>& table, const std::string& arg) {
  if (arg.size() <= 2 || arg[1] == '-') return nullptr;
  for (const OptionRow& row : table) {
    // Flags are passed over, so short flags cannot be run together: "-ab" does not stand for "-a"
    // and "-b".
    if (row.alias != nullptr && std::strlen(row.alias) == 2 && !isFlag(row) &&
        arg.compare(0, 2, row.alias) == 0) {
      return &row;
    }
  }
  return nullptr;
}

// Stores `value`, given to the option `name`, in the row's target.
Status store(const OptionRow& row, const std::string& name, const std::string& value) {
  if (row.nonEmpty && value.empty())
    return Status::failed("option " + name + " needs a non-empty value");
  return std::visit(
      [&](auto target) -> Status {
        using Target = decltype(target);
        // readCommandLine sets flags itself; without this branch a bool* would be read as a number
        // below.
        if constexpr (std::is_same_v<Target, bool*>) {
          return Status::failed("option " + name + " takes no value");
        } else if constexpr (std::is_same_v<Target, std::string*>) {
          *target = value;
        } else if constexpr (std::is_same_v<Target, std::vector<std::string>*>) {
          target->push_back(value);
        } else if constexpr (std::is_same_v<Target, OptionReader>) {
          return target(value);
        } else {
          // The cast below does not check the width, so the row's range must fit the target's
          // type. A row that leaves both bounds at 0 accepts only 0.
          const std::optional<int64_t> number = readNumber(value, row.low, row.high);
          if (!number) {
            return Status::failed("option " + name + ": not a number from " +
                                  std::to_string(row.low) + " to " + std::to_string(row.high) +
                                  ": " + value + row.rangeNote);
          }
          *target = static_cast<std::remove_pointer_t<Target>>(*number);
        }
        return Status::done();
      },
      row.target);
}

}  // namespace

OptionArgument splitOption(const std::string& arg) {
  const std::size_t equals = arg.find('=');
  // "--set=a=b" gives "--set" and "a=b"; "--set=" gives an empty value, which still counts as
  // attached.
  if (arg.rfind("--", 0) != 0 || equals == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<int64_t> readNumber(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first character that is no digit, so "8x" leaves stop short of end; a
  // number too large for int64_t sets ec.
  if (text.empty() || ec != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

Status readCommandLine(const std::vector<std::string>& args, const std::vector<OptionRow>& table,
                       std::vector<std::string>* operands) {
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands != nullptr && (optionsEnd || arg.size() < 2 || arg[0] != '-')) {
      operands->push_back(arg);
      continue;
    }
    if (operands != nullptr && arg == "--") {
      optionsEnd = true;
      continue;
    }
    OptionArgument split = splitOption(arg);
    const OptionRow* row = findRow(table, split.name);
    if (row == nullptr && !split.attached) {
      row = findAttachedAlias(table, arg);
      // "-j8" becomes "-j" and "8"; "-j=8" would give "=8", as only long options are split at "=".
      if (row != nullptr) split = {row->alias, arg.substr(2)};
    }
    if (row == nullptr) return Status::failed("unknown option: " + arg);
    if (isFlag(*row)) {
      if (split.attached) return Status::failed("option " + split.name + " takes no value");
      *std::get<bool*>(row->target) = true;
      continue;
    }
    if (!split.attached) {
      if (i + 1 >= args.size()) return Status::failed("option " + split.name + " needs a value");
      // The next argument is taken whatever it looks like: in "--out --all", "--all" becomes the
      // value.
      split.attached = args[++i];
    }
    if (Status stored = store(*row, split.name, *split.attached); !stored.ok()) return stored;
  }
  return Status::done();
}

}  // namespace ravlon
