#include "load/run_state.h"

#include "base/wipe.h"

namespace ravlon {

RunState::~RunState() {
  clear(commands);
  clear(entries.values);
  clear(entries.types);
  clear(entries.names);
  wipeSecret(settingsKey);
  wipeSecret(terminalPassword);
}

}  // namespace ravlon
