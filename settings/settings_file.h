// The installation settings file: two-line records with enciphered values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/secret.h"
#include "base/status.h"

namespace ravlon {

class Console;
class RunLog;
struct RunState;

// Path of the installation settings file, relative to the working directory,
// in the platform's form.
inline constexpr auto kSettingsFile = fixedPath("../../Files/Morvane.Ini");
inline constexpr const char* kSettingsPath = kSettingsFile.text;

// Returns done with the deciphered value, held as a secret (up to its first
// zero byte), of the first record whose section, key or index equals the one
// asked for in `value`, the empty text when none does; fails with the file
// seam's status when the file cannot be opened. Prints and logs nothing.
Status lookUpSetting(std::string_view section, std::string_view key, int32_t index,
                     const std::string& path, std::string_view settingsKey, Secret& value);

// Returns the value lookUpSetting finds; the empty text when none does or
// the file cannot be read.
Secret readSetting(std::string_view section, std::string_view key, int32_t index,
                   const std::string& path, std::string_view settingsKey);

// Returns the value of `key` for the run's database login, looked up as the
// connect does (empty section, index 0). A settings file that cannot be read
// is reported once, on the console and in the log, with its path as looked
// for and the working directory (the commonest cause: the tool started from
// the wrong folder), and marked in `state.settingsUnreadable`. Where no file
// has the exact name, the one file of its folder whose name differs in case
// only is read (said on the verbose console); two such files are reported
// by name and read as an unreadable file.
Secret readRunSetting(std::string_view key, const std::string& path, RunState& state, RunLog& log,
                      Console& console);

}  // namespace ravlon
