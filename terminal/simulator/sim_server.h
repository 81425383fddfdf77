// The network side of ravlon-terminal: listens, serves one connection after
// another, and stops cleanly on SIGINT or SIGTERM.
#pragma once

#include <cstdio>
#include <string>

#include "terminal/simulator/sim_options.h"

namespace ravlon::sim {

// Returns the exit status: 0 when stopped by a signal or after the
// connections asked for, 2 when it cannot start. Messages go to `out`.
int runServer(const SimOptions& options, const std::string& password, std::FILE* out);

}  // namespace ravlon::sim
