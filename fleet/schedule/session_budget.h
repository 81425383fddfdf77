// How many loads the fleet runs at once: no more than the database has
// sessions left for, and no more than the open-file limit leaves room for.
#pragma once

#include <cstdint>
#include <string>

#include "db/driver/db_driver.h"

namespace ravlon::fleet {

// Returns the status of asking PostgreSQL how many more sessions the
// session's user may open now: max_connections, less
// superuser_reserved_connections for a user that is no superuser, less
// every client backend (the fleet's own session among them), and within the
// role's and the database's connection limits. `sessions` gets the count
// (0 or more). A database that is not PostgreSQL answers with a failing
// status. It is a snapshot: fleets starting together see the same count.
int32_t askFreeSessions(DbDriver& driver, int64_t& sessions);

// The loads at once that the process's open-file limit leaves room for.
struct OpenFileFit {
  int jobs = 0;
  std::string note;  // what was changed, for the operator; empty when nothing
};

// Returns `jobs` fitted to the open-file limit: the fleet holds one
// descriptor per running load besides its own. The soft limit is raised
// toward the hard one as far as needed; where the hard one is too low, the
// loads at once are cut to fit.
OpenFileFit fitJobsToOpenFiles(int jobs);

}  // namespace ravlon::fleet
