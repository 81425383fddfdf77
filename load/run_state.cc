#include "load/run_state.h"

namespace ravlon {

RunState::~RunState() {
  clear(commands);
  clear(entries.values);
  clear(entries.types);
  clear(entries.names);
}

}  // namespace ravlon
