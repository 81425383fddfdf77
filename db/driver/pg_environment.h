// The process environment as a PostgreSQL client library reads it.
#pragma once

namespace ravlon {

// Removes from the process environment every variable whose name begins with
// "PG", except those that only choose TLS and the service file (PGSSLMODE,
// PGREQUIRESSL, PGSSLCOMPRESSION, PGSSLCERT, PGSSLKEY, PGSSLROOTCERT,
// PGSSLCRL, PGSSLCRLDIR, PGSSLSNI, PGSSLMINPROTOCOLVERSION,
// PGSSLMAXPROTOCOLVERSION, PGCHANNELBINDING, PGSERVICEFILE, PGSYSCONFDIR).
// A client library reads the others as defaults that can move a session to
// another server (PGHOSTADDR overrides even an explicit host) or change it.
// Returns the number of variables removed.
int removePostgresEnvironment();

}  // namespace ravlon
