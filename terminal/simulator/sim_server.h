// The network side of ravlon-terminal: listens, serves one connection after
// another, and stops cleanly on SIGINT or SIGTERM.
#pragma once

#include <cstdio>
#include <string>

#include "base/secret.h"
#include "terminal/simulator/sim_options.h"

namespace ravlon::sim {

// Returns the exit status: 0 when stopped by a signal or after the
// connections asked for, 2 when it cannot start. What it does goes to `out`,
// why it cannot start to `err`.
int runServer(const SimOptions& options, const Secret& password, std::FILE* out, std::FILE* err);

}  // namespace ravlon::sim
