// The process in the Windows build: a program started without standard
// handles gets none that a later file or socket could take over (Windows
// never hands out a closed standard handle's number again), so nothing is
// to be done.
#include "run/process.h"

namespace ravlon {

void openMissingStandardDescriptors() {}

}  // namespace ravlon
