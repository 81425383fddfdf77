// The process in the Windows build: a program started without standard
// handles gets none that a later file or socket could take over (Windows
// never hands out a closed standard handle's number again), so nothing is
// to be done. Core dumps and their limit do not exist there either: a crash
// leaves no image of the process unless a debugger or Windows Error
// Reporting is set up to take one, which is the administrator's choice.
#include "base/process.h"

namespace ravlon {

void openMissingStandardDescriptors() {}

bool preventCoreDumps() {
  return true;
}

}  // namespace ravlon
