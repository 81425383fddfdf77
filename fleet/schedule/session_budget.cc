/*
 * Works out how many loads can run at once from two sides: the sessions the PostgreSQL server
 * still has free for this user, and the files this process may hold open. The first is asked in
 * one statement and cut down to the tightest limit; the second raises the process's own soft limit
 * before it lowers the number of jobs. The two functions share no state and can be called in
 * either order.
 */
#include "fleet/schedule/session_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "db/oracle_status.h"
#include "fleet/input/terminal_table.h"

namespace ravlon::fleet {
namespace {

// The descriptors the fleet holds besides one per load: standard streams,
// its database session, its wake-up pipe, the report, a load being started.
constexpr int64_t kOwnDescriptors = 32;

// The free sessions of the server for this user, then the role's and the
// database's limits (-1: none) with the sessions that count against them.
// Superusers are held to neither limit nor to the reserved sessions.
constexpr const char* kFreeSessionsStatement =
    "select cast((select setting from pg_settings where name = 'max_connections') as integer)"
    " - case when r.rolsuper then 0 else cast((select setting from pg_settings"
    " where name = 'superuser_reserved_connections') as integer) end"
    " - (select count(*) from pg_stat_activity where backend_type = 'client backend'),"
    " case when r.rolsuper then -1 else r.rolconnlimit end,"
    " (select count(*) from pg_stat_activity where backend_type = 'client backend'"
    " and usename = current_user),"
    " case when r.rolsuper then -1 else d.datconnlimit end,"
    " (select count(*) from pg_stat_activity where backend_type = 'client backend'"
    " and datname = current_database())"
    " from pg_roles r, pg_database d"
    " where r.rolname = current_user and d.datname = current_database()";

// The whole text must be a number: null, empty, "12x" or a value beyond 64 bits gives nullopt. A
// minus sign is accepted, which the -1 for "no limit" needs.
std::optional<int64_t> numberOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// `sessions` is written only on success; on any other status the caller's value stays as it was.
int32_t askFreeSessions(DbDriver& driver, int64_t& sessions) {
  std::vector<QueryRow> rows;
  const int32_t r = readAllRows(driver, kFreeSessionsStatement, {}, rows);
  if (r != ora::kSuccess) return r;
  if (rows.size() != 1 || rows[0].size() != 5) return ora::kNoData;
  std::optional<int64_t> values[5];
  for (std::size_t i = 0; i < 5; ++i) {
    values[i] = numberOf(rows[0][i]);
    if (!values[i]) return ora::kInternalError;
  }
  int64_t free = *values[0];
  // A limit of -1 is skipped. With 77 free on the server, a role limit of 30 and 12 in use, 18
  // remain.
  if (*values[1] >= 0) free = std::min(free, *values[1] - *values[2]);
  if (*values[3] >= 0) free = std::min(free, *values[3] - *values[4]);
  // More sessions than a limit allows would give a negative number, which counts as none free.
  sessions = std::max<int64_t>(free, 0);
  return ora::kSuccess;
}

OpenFileFit fitJobsToOpenFiles(int jobs) {
  OpenFileFit fit{jobs, {}};
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fit;
  const auto needed = static_cast<rlim_t>(jobs + kOwnDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    // An unprivileged process may raise its soft limit only up to the hard one. 100 jobs need 132
    // descriptors; a hard limit of 100 gives 100.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Tested again because the raise may have failed or stopped at the hard limit. With 100
  // descriptors, 68 jobs remain; below 33 the result is still one job.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    const int64_t room = static_cast<int64_t>(limit.rlim_cur) - kOwnDescriptors;
    fit.jobs = static_cast<int>(std::max<int64_t>(room, 1));
    fit.note = "the open-file limit (ulimit -n) is " + std::to_string(limit.rlim_cur) +
               ": running " + std::to_string(fit.jobs) + " loads at once instead of " +
               std::to_string(jobs);
  }
  return fit;
}

}  // namespace ravlon::fleet
