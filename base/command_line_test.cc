#include "base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlon {
namespace {

TEST(ReadNumberTest, TakesWholeDecimalNumbersInRangeOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"0", 0},
      {"64", 64},
      {"-3", std::nullopt},
      {"65", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"8x", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, readNumber(c.text, 0, 64)) << '"' << c.text << '"';
  }
  EXPECT_EQ(-3, readNumber("-3", -5, 5));
}

TEST(SplitOptionTest, AttachedValueOnlyForLongOptions) {
  struct Case {
    const char* arg;
    const char* name;
    std::optional<std::string> attached;
  } cases[] = {
      {"--jobs=8", "--jobs", "8"},    {"--report=a=b", "--report", "a=b"},
      {"--user=", "--user", ""},      {"--jobs", "--jobs", std::nullopt},
      {"-j=8", "-j=8", std::nullopt}, {"name=x", "name=x", std::nullopt},
  };
  for (const Case& c : cases) {
    const OptionArgument split = splitOption(c.arg);
    EXPECT_EQ(c.name, split.name) << c.arg;
    EXPECT_EQ(c.attached, split.attached) << c.arg;
  }
}

// The options of a small program, and what they were read into.
struct Parsed {
  bool flag = false;
  int count = 0;
  uint32_t port = 0;
  std::size_t size = 0;
  int64_t wide = 0;
  std::string name;
  std::vector<std::string> list;
  std::string color;
  std::vector<std::string> operands;

  // Returns everything read, for comparing in one line.
  std::string shown() const {
    std::string text = "flag=" + std::to_string(flag) + " count=" + std::to_string(count) +
                       " port=" + std::to_string(port) + " size=" + std::to_string(size) +
                       " wide=" + std::to_string(wide) + " name=" + name + " list=";
    for (const std::string& item : list) text += item + ",";
    text += " color=" + color + " operands=";
    for (const std::string& operand : operands) text += operand + ",";
    return text;
  }
};

// Returns the result of reading `args` against the table of `parsed`.
Status readInto(const std::vector<std::string>& args, Parsed& parsed, bool takesOperands) {
  auto readColor = [&parsed](const std::string& value) {
    if (value != "red" && value != "blue")
      return Status::failed("option --color: no color: " + value);
    parsed.color = value;
    return Status::done();
  };
  const std::vector<OptionRow> table = {
      {"--flag", "-f", &parsed.flag},
      {"--count", "-c", &parsed.count, 1, 9, false, " (a note)"},
      {"--port", nullptr, &parsed.port, 0, 65535},
      {"--size", nullptr, &parsed.size, 0, 1000000},
      {"--wide", nullptr, &parsed.wide, -5, 5},
      {"--name", nullptr, &parsed.name, 0, 0, true},
      {"--list", nullptr, &parsed.list},
      {"--color", nullptr, readColor},
  };
  return readCommandLine(args, table, takesOperands ? &parsed.operands : nullptr);
}

constexpr const char* kUntouched =
    "flag=0 count=0 port=0 size=0 wide=0 name= list= color= operands=";

TEST(ReadCommandLineTest, ReadsEachOptionIntoItsRowOrNamesTheFault) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: read
    const char* shown;  // what was read; kUntouched for nothing
  } cases[] = {
      {{}, "", kUntouched},
      {{"--flag", "-c", "3", "--port", "65535", "--size=1000000", "--wide", "-5", "--name", "n",
        "--color", "blue"},
       "",
       "flag=1 count=3 port=65535 size=1000000 wide=-5 name=n list= color=blue operands="},
      // Values attached after "=", and to a one-letter alias that takes one.
      {{"--count=4", "--name=a=b", "--list="},
       "",
       "flag=0 count=4 port=0 size=0 wide=0 name=a=b list=, color= operands="},
      {{"-c7"}, "", "flag=0 count=7 port=0 size=0 wide=0 name= list= color= operands="},
      {{"-c=7"}, "option -c: not a number from 1 to 9: =7 (a note)", kUntouched},
      // A value may begin with "-": it is taken as the option's.
      {{"--name", "-x", "--list", "--flag"},
       "",
       "flag=0 count=0 port=0 size=0 wide=0 name=-x list=--flag, color= operands="},
      // Given again: a text's last value wins, a list keeps each.
      {{"--name", "a", "--name", "b", "--list", "a", "--list", "b", "--count", "1", "--count", "2"},
       "",
       "flag=0 count=2 port=0 size=0 wide=0 name=b list=a,b, color= operands="},
      // Operands, "-" among them, and "--" ending the options.
      {{"one", "-", "--flag", "--", "--count", "-c"},
       "",
       "flag=1 count=0 port=0 size=0 wide=0 name= list= color= operands=one,-,--count,-c,"},
      {{"--bogus"}, "unknown option: --bogus", kUntouched},
      {{"--bogus=1"}, "unknown option: --bogus=1", kUntouched},
      {{"-x"}, "unknown option: -x", kUntouched},
      {{"-f1"}, "unknown option: -f1", kUntouched},
      {{"--flag=1"}, "option --flag takes no value", kUntouched},
      {{"--flag="}, "option --flag takes no value", kUntouched},
      {{"--count"}, "option --count needs a value", kUntouched},
      {{"-c"}, "option -c needs a value", kUntouched},
      {{"--count", "10"}, "option --count: not a number from 1 to 9: 10 (a note)", kUntouched},
      {{"--count", "0"}, "option --count: not a number from 1 to 9: 0 (a note)", kUntouched},
      {{"--port", "65536"}, "option --port: not a number from 0 to 65535: 65536", kUntouched},
      {{"--port", "-1"}, "option --port: not a number from 0 to 65535: -1", kUntouched},
      {{"--wide", "6"}, "option --wide: not a number from -5 to 5: 6", kUntouched},
      {{"--size", "1e3"}, "option --size: not a number from 0 to 1000000: 1e3", kUntouched},
      {{"--name="}, "option --name needs a non-empty value", kUntouched},
      {{"--name", ""}, "option --name needs a non-empty value", kUntouched},
      {{"--color", "green"}, "option --color: no color: green", kUntouched},
      // The first fault ends the reading.
      {{"--bogus", "--count"}, "unknown option: --bogus", kUntouched},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += "[" + arg + "]";
    SCOPED_TRACE(args);
    Parsed parsed;
    const Status status = readInto(c.args, parsed, true);
    EXPECT_EQ(status.ok(), *c.error == '\0');
    EXPECT_EQ(status.reason(), c.error);
    if (status.ok()) {
      EXPECT_EQ(parsed.shown(), c.shown);
    }
  }
}

TEST(ReadCommandLineTest, WithoutOperandsEveryArgumentIsAnOption) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"one"}, "unknown option: one"},
      {{"-"}, "unknown option: -"},
      {{"--", "--flag"}, "unknown option: --"},
      {{"--flag", "--count", "2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Parsed parsed;
    EXPECT_EQ(readInto(c.args, parsed, false).reason(), c.error);
  }
}

}  // namespace
}  // namespace ravlon
