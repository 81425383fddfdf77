// What the tool does to its own process first thing in main.
#pragma once

#include <string>
#include <vector>

namespace ravlon {

// Opens /dev/null on each of standard input, output and error that the
// process was started without, so that no file, database or terminal socket
// the run opens later can take one of those numbers (and receive console
// text).
void openMissingStandardDescriptors();

// Returns true once the process can leave no core dump and cannot be read by
// a debugger of the same user: its memory holds the settings key, the
// terminal password and the database password.
bool preventCoreDumps();

// Returns the names of the variables of the process environment.
std::vector<std::string> environmentNames();

// Removes the variable `name` from the process environment, where the
// libraries the process loads later read theirs from.
void removeEnvironmentVariable(const std::string& name);

}  // namespace ravlon
