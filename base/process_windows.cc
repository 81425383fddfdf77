// The process in the Windows build: a program started without standard
// handles gets none that a later file or socket could take over (Windows
// never hands out a closed standard handle's number again), so nothing is
// to be done. Core dumps and their limit do not exist there either: a crash
// leaves no image of the process unless a debugger or Windows Error
// Reporting is set up to take one, which is the administrator's choice.
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "base/process.h"

namespace ravlon {

void openMissingStandardDescriptors() {}

bool preventCoreDumps() {
  return true;
}

std::vector<std::string> environmentNames() {
  std::vector<std::string> names;
  char* block = ::GetEnvironmentStringsA();
  if (block == nullptr) return names;
  // Entries beginning with "=" are the drives' working folders, no variables.
  for (const char* entry = block; *entry != '\0'; entry += std::string_view(entry).size() + 1) {
    const std::string_view text = entry;
    if (text[0] != '=') names.emplace_back(text.substr(0, text.find('=')));
  }
  ::FreeEnvironmentStringsA(block);
  return names;
}

void removeEnvironmentVariable(const std::string& name) {
  // The process's block, which a library with a C runtime of its own copies
  // its environment from, and this program's own copy.
  ::SetEnvironmentVariableA(name.c_str(), nullptr);
  ::_putenv_s(name.c_str(), "");
}

}  // namespace ravlon
