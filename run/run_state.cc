/*
 * Clears the run's commands and entries at destruction, then zeroes both secret strings through
 * volatile writes the compiler must keep.
 */
#include "run/run_state.h"

#include <algorithm>

namespace ravlon {

namespace {
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}
}  // namespace

RunState::~RunState() {
  clear(commands);
  clear(entries.values);
  clear(entries.types);
  clear(entries.names);
  wipe(settingsKey);
  wipe(terminalPassword);
}

}  // namespace ravlon
