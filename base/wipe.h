// Clearing a text that held a secret before its storage goes.
#pragma once

#include <string>

namespace ravlon {

// Overwrites every byte of `secret` with zero (writes the compiler may not
// drop, as it may a plain clear of storage about to die), then empties it.
void wipeSecret(std::string& secret);

}  // namespace ravlon
