// The mode dispatch: fills a run's entry lists from the definition file
// ("*GEN") or from the table of site numbers ("*STO").
#pragma once

#include <cstdint>

#include "base/console.h"
#include "load/run_log.h"
#include "load/run_state.h"

namespace ravlon {

class Database;
class EntryBuilder;

// What collecting the entries talks to: no terminal and no socket, so that
// a caller that only looks at the entries (with a log that writes nothing)
// can use it as a load does.
struct CollectDependencies {
  RunLog& log;
  Console& console;
  Database& database;
  EntryBuilder& builder;
};

// Returns 0 when `state.entries` holds the entries of `state.mode`; 91 for an
// unknown mode or lists of unequal length; else the failing step's code.
int32_t collectEntries(RunState& state, CollectDependencies& deps);

}  // namespace ravlon
