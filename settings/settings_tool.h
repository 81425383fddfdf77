// The administrator's tool for the installation settings file: enciphers a
// value, writes a record, lists the records. Values come from standard input
// only, never from the command line, where the process list would show them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "base/secrets.h"
#include "base/status.h"

namespace ravlon {

// Exit codes of the tool.
inline constexpr int kToolOk = 0;
inline constexpr int kToolFailed = 1;  // a file or a value was refused
inline constexpr int kToolUsage = 2;   // the command line is wrong
inline constexpr int kToolKey = 3;     // the settings key is missing, refused or wrong

// Where the value comes from: standard input in the tool, a text in tests.
class ValueInput {
 public:
  virtual ~ValueInput() = default;
  // Returns true and all the input read; false when nothing could be read.
  virtual bool readInput(Secret& input) = 0;
};

// Returns done and the value of `input`: one line, its line end (LF or CR
// LF) removed; fails for input without a line or with more than one line, a
// zero byte, a control character (which the wrong-key check would take for a
// wrong key), or more than the settings file can hold.
Status valueFromInput(std::string_view input, Secret& value);

// Returns done and the file's bytes in `content` (empty, `exists` false,
// when there is no file); fails with the reason otherwise.
Status readSettingsFile(const std::string& path, std::string& content, bool& exists);

// Runs the tool with its arguments (without the program name). Returns the
// exit code; results go to `out`, messages to `err`.
int runSettingsTool(const std::vector<std::string>& args, const Environment& env, ValueInput& input,
                    std::ostream& out, std::ostream& err);

}  // namespace ravlon
