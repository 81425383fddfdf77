#include "db/driver/postgres_driver.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/interrupt.h"
#include "base/secret.h"
#include "db/driver/bounded_call.h"
#include "db/driver/driver_status.h"
#include "db/driver/libpq_api.h"
#include "db/driver/login_forms.h"
#include "db/driver/pg_environment.h"
#include "db/oracle_status.h"
#include "db/sql_text.h"

namespace ravlon {

namespace {

// The name of the prepared query: a simple query (a savepoint) would drop
// the unnamed statement between its prepare and its run.
constexpr const char* kQueryName = "ravlon_query";
// The cursor of an installation's query, and the fetch of its next row.
constexpr const char* kDeclareCursor = "DECLARE ravlon_cursor NO SCROLL CURSOR FOR ";
constexpr const char* kFetchCursorRow = "FETCH FORWARD 1 FROM ravlon_cursor";
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

void ignoreNotice(void*, const char*) {}

// Returns the client library; connect() has loaded it before any other
// call of the driver reaches it.
const LibPq& pq() {
  return *loadLibPq();
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Returns the last SQLSTATE in a message built with PQERRORS_SQLSTATE, where
// a server's error reads "SEVERITY:  XXXXX"; empty when there is none.
std::string lastSqlState(std::string_view message) {
  std::string found;
  std::size_t pos = 0;
  while ((pos = message.find(":  ", pos)) != std::string_view::npos) {
    pos += 3;
    const std::string_view code = message.substr(pos, 5);
    bool ok = code.size() == 5;
    for (char c : code)
      ok = ok && (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z'));
    const std::size_t after = pos + 5;
    if (ok && (after >= message.size() || message[after] == '\n')) found.assign(code);
  }
  return found;
}

}  // namespace

void PgResultClear::operator()(PGresult* result) const {
  pq().PQclear(result);
}

void PgConnectionFinish::operator()(PGconn* conn) const {
  pq().PQfinish(conn);
}

bool parsePostgresService(std::string_view service, PostgresTarget& target) {
  target = {};
  if (service.empty() || service.find('\0') != std::string_view::npos) return false;
  const std::size_t slash = service.rfind('/');
  if (slash == std::string_view::npos) {
    target.service.assign(service);
    return true;
  }
  std::string_view address = service.substr(0, slash);
  target.dbname.assign(service.substr(slash + 1));
  if (target.dbname.empty()) return false;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return false;
    target.host.assign(address.substr(1, close - 1));
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !allDigits(rest.substr(1))) return false;
      target.port.assign(rest.substr(1));
    }
  } else {
    const std::size_t colon = address.rfind(':');
    if (colon != std::string_view::npos && allDigits(address.substr(colon + 1))) {
      target.port.assign(address.substr(colon + 1));
      address = address.substr(0, colon);
    }
    target.host.assign(address);
  }
  if (target.host.empty()) return false;
  // The port is always given, so that PGPORT cannot move the session.
  if (target.port.empty()) target.port = "5432";
  return true;
}

PostgresDriver::PostgresDriver(DbOptions options) : options_(options) {}

PostgresDriver::~PostgresDriver() {
  disconnect();
}

SqlDialect PostgresDriver::dialect() const {
  return SqlDialect::kPostgres;
}

bool PostgresDriver::connected() const {
  return conn_ && pq().PQstatus(conn_.get()) != CONNECTION_BAD;
}

void PostgresDriver::disconnect() {
  pending_.reset();
  query_.reset();
  queryPrepared_ = false;
  statementSavepoint_ = false;
  // Closing the connection without a commit rolls the open work back.
  conn_.reset();
  inTransaction_ = false;
}

int32_t PostgresDriver::connectFailure(bool reachedServer) const {
  const std::string state = lastSqlState(pq().PQerrorMessage(conn_.get()));
  if (!state.empty()) {
    const int32_t status = postgresStatus(state);
    return status == ora::kConnectionLost ? ora::kConnectionClosed : status;
  }
  if (pq().PQconnectionNeedsPassword(conn_.get())) return ora::kLogonDenied;
  return reachedServer ? ora::kConnectionClosed : ora::kNoListener;
}

namespace {

// Returns 0 with the server of `service` in `target`, or why the login
// cannot be tried: an empty login or one holding a zero byte (-1017), a
// service that is no server or a host name that does not resolve (-12154).
int32_t checkConnectArguments(std::string_view user, std::string_view password,
                              std::string_view service, PostgresTarget& target) {
  if (user.empty() || password.empty() || user.find('\0') != std::string_view::npos ||
      password.find('\0') != std::string_view::npos) {
    return ora::kLogonDenied;
  }
  if (!parsePostgresService(service, target)) return ora::kServiceUnknown;
  if (!target.host.empty() && target.host.front() != '/') {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
    if (found != nullptr) ::freeaddrinfo(found);
    if (rc != 0) return ora::kServiceUnknown;
  }
  return ora::kSuccess;
}

// The connection parameters of a session, as the client library's lists of
// keys and values; an empty value is left out. The values are held as
// secrets: the password is one of them.
class ConnectParameters {
 public:
  void add(const char* key, std::string_view value) {
    if (!value.empty()) entries_.emplace_back(key, Secret(value));
  }
  // Returns the keys (`keys`) or the values, the list ended by a null.
  std::vector<const char*> list(bool keys) const {
    std::vector<const char*> items;
    for (const auto& [key, value] : entries_) items.push_back(keys ? key : value.c_str());
    items.push_back(nullptr);
    return items;
  }

 private:
  std::vector<std::pair<const char*, Secret>> entries_;
};

// Returns the parameters of a session with `target` and the login: the
// settings alone choose server and session (no password file), in Latin-1,
// with the connect and lock waits of `options` and keepalives.
ConnectParameters connectParameters(const PostgresTarget& target, std::string_view user,
                                    std::string_view password, const DbOptions& options) {
  ConnectParameters parameters;
  parameters.add("host", target.host);
  parameters.add("port", target.port);
  parameters.add("dbname", target.dbname);
  parameters.add("service", target.service);
  parameters.add("user", user);
  parameters.add("password", password);
  parameters.add("passfile", "/dev/null");
  parameters.add("client_encoding", "LATIN1");
  parameters.add("application_name", "ravlon-load");
  parameters.add("connect_timeout", std::to_string(options.waitSeconds));
  // A vanished link is found by the kernel; a silent one by the deadline.
  parameters.add("keepalives", "1");
  parameters.add("keepalives_idle", "10");
  parameters.add("keepalives_interval", "10");
  parameters.add("keepalives_count", "3");
  // The lock bound is set by a statement once connected: a pooler such as
  // PgBouncer refuses the startup "options", or drops them silently.
  return parameters;
}

}  // namespace

int32_t PostgresDriver::connect(std::string_view user, std::string_view password,
                                std::string_view service) {
  int32_t r = connectOnce(user, password, service);
  Secret otherUser;
  Secret otherPassword;
  // A login refused as wrong may be right in the other encoding: the bytes
  // of a role's name and password are those of the session that made it.
  if (r == ora::kLogonDenied && otherLoginForm(user, password, otherUser, otherPassword)) {
    r = connectOnce(otherUser.view(), otherPassword.view(), service);
  }
  return r;
}

int32_t PostgresDriver::connectOnce(std::string_view user, std::string_view password,
                                    std::string_view service) {
  disconnect();
  PostgresTarget target;
  if (int32_t r = checkConnectArguments(user, password, service, target); r != 0) return r;
  const ConnectParameters parameters = connectParameters(target, user, password, options_);

  // The client library is loaded here, by the first PostgreSQL session.
  if (loadLibPq() == nullptr) return ora::kNoSuchDriver;
  // The settings alone choose the server and the session.
  removePostgresEnvironment();
  conn_.reset(
      pq().PQconnectStartParams(parameters.list(true).data(), parameters.list(false).data(), 0));
  if (!conn_) return ora::kOutOfMemory;
  pq().PQsetNoticeProcessor(conn_.get(), ignoreNotice, nullptr);
  pq().PQsetErrorVerbosity(conn_.get(), PQERRORS_SQLSTATE);
  if (!connected()) {
    // The options themselves failed, an unknown service name among them;
    // with the server named they cannot: its connect failed at once, as it
    // does where no server listens at a Unix socket.
    const int32_t r = target.service.empty() ? connectFailure(false) : ora::kServiceUnknown;
    disconnect();
    return r;
  }
  if (int32_t r = pollConnect(); r != ora::kSuccess) {
    disconnect();
    return r;
  }
  pq().PQsetNoticeProcessor(conn_.get(), ignoreNotice, nullptr);
  // Every later call waits by the driver's own deadline (see awaitResult).
  if (pq().PQsetnonblocking(conn_.get(), 1) != 0) {
    disconnect();
    return ora::kInternalError;
  }
  lockBudget_ = LockBudget(options_.waitSeconds);
  lockBoundMillis_ = 0;
  int32_t r = setStatementBound();
  if (r == ora::kSuccess) r = setLockBound(int64_t{options_.waitSeconds} * 1000);
  if (r != ora::kSuccess) {
    disconnect();
    return r;
  }
  return ora::kSuccess;
}

int32_t PostgresDriver::setStatementBound() {
  // Set outside a transaction, it holds for the session. The bound counts
  // from the server's receipt, so it never ends a statement the tool still
  // waits for: the tool gives up first and sends its cancel.
  const int64_t seconds =
      int64_t{options_.waitSeconds} + options_.answerSeconds + options_.cancelSeconds;
  const std::string statement = "SET statement_timeout = " + std::to_string(seconds * 1000);
  return executePlain(statement.c_str());
}

int32_t PostgresDriver::setLockBound(int64_t millis) {
  if (millis == lockBoundMillis_) return ora::kSuccess;
  // Outside a transaction it holds for the session; inside, it would be
  // undone with a failed transaction, so it is set again then.
  const std::string statement = "SET lock_timeout = " + std::to_string(millis);
  const int32_t r = executePlain(statement.c_str());
  lockBoundMillis_ = r == ora::kSuccess ? millis : 0;
  return r;
}

int32_t PostgresDriver::pollConnect() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options_.waitSeconds);
  const bool signalledBefore = !signalEndsWaits();
  bool reachedServer = false;
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) return connectFailure(reachedServer);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    const short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    pollfd fds[2] = {{pq().PQsocket(conn_.get()), events, 0},
                     {signalledBefore ? -1 : interruptWakeFd(), POLLIN, 0}};
    const int ready = left <= 0 ? 0 : fds[0].fd < 0 ? 1 : ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ora::kConnectTimeout;
    // A signal during the connect ends it.
    if ((fds[1].revents & POLLIN) != 0) return ora::kCancelled;
    polling = pq().PQconnectPoll(conn_.get());
    switch (pq().PQstatus(conn_.get())) {
      case CONNECTION_STARTED:
      case CONNECTION_NEEDED:
      case CONNECTION_BAD:
      case CONNECTION_OK:
        break;
      default:
        reachedServer = true;
    }
  }
  return ora::kSuccess;
}

PostgresDriver::Wait PostgresDriver::beginWait() const {
  Wait wait;
  wait.deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(options_.waitSeconds + options_.answerSeconds);
  // A wait that begins after a signal, or on the run's way to its end, is
  // not cut short by one.
  wait.signalledBefore = !signalEndsWaits();
  return wait;
}

bool PostgresDriver::abandons(Ready ready, const Wait& wait) {
  return ready == Ready::kTimedOut && !wait.cancelled;
}

void PostgresDriver::giveUp(bool cancelFirst) {
  if (cancelFirst && conn_) sendCancel();
  disconnect();
}

void PostgresDriver::sendCancel() {
  // On an interrupted run's end whose bound is spent no cancel is sent: the
  // server's own bound ends the statement.
  const auto bound =
      boundedByEndPath(WaitClock::now() + std::chrono::seconds(options_.cancelSeconds));
  if (bound <= WaitClock::now()) return;
  PGcancel* cancel = pq().PQgetCancel(conn_.get());
  if (cancel == nullptr) return;
  // The library's request waits for the server to take it without a bound
  // of its own, so it runs where it can be bounded. It holds its own copy of
  // the server's address and key: a request still waiting at its bound (its
  // socket shut) can be left to end on its own.
  const LibPq* api = &pq();
  BoundedCall request([api, cancel] {
    char error[256];
    api->PQcancel(cancel, error, sizeof error);
    api->PQfreeCancel(cancel);
  });
  if (!request.finish(bound)) request.abandon();
}

PostgresDriver::Ready PostgresDriver::awaitResult(Wait& wait, bool flushing) {
  for (;;) {
    if (!conn_) return Ready::kLost;
    if (flushing) {
      const int flushed = pq().PQflush(conn_.get());
      if (flushed < 0) return Ready::kLost;
      if (flushed == 0) return Ready::kReady;
    } else if (pq().PQisBusy(conn_.get()) == 0) {
      // What is buffered is parsed first: reading ahead of the rows used
      // would only fill memory.
      return Ready::kReady;
    }
    // On the way to the end of an interrupted run the end's bound holds,
    // also when the signal comes during this wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          boundedByEndPath(wait.deadline) - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return Ready::kTimedOut;
    // A signal that came before this wait does not end it; one that comes
    // during it cancels the statement, whose answer is then collected.
    const bool watchSignal = !wait.signalledBefore && !wait.cancelled;
    pollfd fds[2] = {
        {pq().PQsocket(conn_.get()), static_cast<short>(flushing ? POLLIN | POLLOUT : POLLIN), 0},
        {watchSignal ? interruptWakeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return Ready::kLost;
    if (watchSignal && (interruptSignal() != 0 || (fds[1].revents & POLLIN) != 0)) {
      wait.cancelled = true;
      sendCancel();
      wait.deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(options_.answerSeconds);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        pq().PQconsumeInput(conn_.get()) == 0)
      return Ready::kLost;
  }
}

int32_t PostgresDriver::collect(Wait& wait, PgResult* out) {
  PgResult kept;
  int32_t status = ora::kSuccess;
  for (;;) {
    if (const Ready ready = awaitResult(wait, false); ready != Ready::kReady) {
      // Silent past the bound: the session is given up.
      giveUp(abandons(ready, wait));
      return ora::kConnectionLost;
    }
    PgResult result(pq().PQgetResult(conn_.get()));
    if (!result) break;
    // The first failure is the statement's; otherwise its last result (the
    // one kept before goes with `result`).
    if (status == ora::kSuccess) {
      status = resultStatus(result.get());
      std::swap(kept, result);
    }
  }
  if (!kept && status == ora::kSuccess) status = ora::kInternalError;
  if (out != nullptr && status == ora::kSuccess) *out = std::move(kept);
  return status;
}

int32_t PostgresDriver::exchange(const std::function<int()>& send, PgResult* out) {
  if (!connected()) return ora::kConnectionLost;
  Wait wait = beginWait();
  if (send() == 0) {
    if (!connected()) {
      giveUp();
      return ora::kConnectionLost;
    }
    return ora::kInternalError;
  }
  if (const Ready ready = awaitResult(wait, true); ready != Ready::kReady) {
    giveUp(abandons(ready, wait));
    return ora::kConnectionLost;
  }
  return collect(wait, out);
}

int32_t PostgresDriver::resultStatus(const PGresult* result) const {
  const ExecStatusType type = result != nullptr ? pq().PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (type == PGRES_COMMAND_OK || type == PGRES_TUPLES_OK) return ora::kSuccess;
  if (!connected()) return ora::kConnectionLost;
  const char* state =
      result != nullptr ? pq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return ora::kInternalError;
  const int32_t status = postgresStatus(state);
  return status == ora::kSuccess ? ora::kInternalError : status;
}

int32_t PostgresDriver::executePlain(const char* statement) {
  return exchange([&] { return pq().PQsendQuery(conn_.get(), statement); }, nullptr);
}

int32_t PostgresDriver::execute(std::string_view statement, const std::vector<BindValue>& binds,
                                PgResult* result, bool prepareOnly) {
  if (!connected()) return ora::kConnectionLost;
  const TranslatedSql sql = translatePlaceholders(statement, SqlDialect::kPostgres);
  const std::string& translated = sql.text;
  const int32_t placeholders = sql.placeholders;
  if (translated.find('\0') != std::string::npos) return ora::kInvalidSql;
  // A parameter the tool does not bind would take another's value or fail.
  if (sql.foreignParameters > 0) return ora::kNotAllBound;
  if (!prepareOnly && static_cast<std::size_t>(placeholders) != binds.size())
    return ora::kNotAllBound;

  std::vector<std::string> texts(binds.size());
  std::vector<const char*> values(binds.size());
  std::vector<Oid> types(binds.size(), 0);
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const BindValue& bind = binds[i];
    if (bind.kind == BindValue::Kind::kText) {
      // A text parameter ends at a zero byte, as a null-terminated string.
      texts[i] = bind.text.substr(0, bind.text.find('\0'));
    } else {
      texts[i] = std::to_string(bind.number);
      types[i] = bind.kind == BindValue::Kind::kInt16 ? kInt2Oid : kInt4Oid;
    }
    values[i] = texts[i].c_str();
  }

  if (inTransaction_) {
    const int32_t r = executePlain("SAVEPOINT ravlon_statement");
    if (r != ora::kSuccess) return r;
  }
  PgResult kept;
  const int32_t status = exchange(
      [&] {
        return prepareOnly ? pq().PQsendPrepare(conn_.get(), kQueryName, translated.c_str(),
                                                placeholders, nullptr)
                           : pq().PQsendQueryParams(conn_.get(), translated.c_str(),
                                                    static_cast<int>(binds.size()), types.data(),
                                                    values.data(), nullptr, nullptr, 0);
      },
      &kept);
  if (inTransaction_ && status != ora::kConnectionLost && conn_) {
    if (status != ora::kSuccess) executePlain("ROLLBACK TO SAVEPOINT ravlon_statement");
    const int32_t released = executePlain("RELEASE SAVEPOINT ravlon_statement");
    if (status == ora::kSuccess && released != ora::kSuccess) return released;
  }
  if (status == ora::kSuccess && result != nullptr) *result = std::move(kept);
  return status;
}

int32_t PostgresDriver::executeText(std::string_view statement) {
  if (!conn_) return ora::kConnectionLost;
  closeQuery();
  SchemaName schema;
  if (!parseSchemaStatement(statement, schema)) return execute(statement, {}, nullptr);
  // Unquoted names fold to lower case in PostgreSQL. Setting a search path
  // never fails, so the schema is looked up first.
  std::string name = schema.name;
  if (!schema.quoted) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  PgResult found;
  const int32_t r = execute(
      "SELECT pg_catalog.set_config('search_path', pg_catalog.quote_ident(nspname), false) "
      "FROM pg_catalog.pg_namespace WHERE nspname = :name",
      {BindValue::ofText(name)}, &found);
  if (r != ora::kSuccess) return r;
  return pq().PQntuples(found.get()) == 0 ? ora::kSchemaMissing : ora::kSuccess;
}

int32_t PostgresDriver::executeFixed(std::string_view statement,
                                     const std::vector<BindValue>& binds) {
  writeBoundCut_ = false;
  if (!connected()) return ora::kConnectionLost;
  closeQuery();
  if (!inTransaction_) {
    const int32_t r = executePlain("BEGIN");
    if (r != ora::kSuccess) return r;
    inTransaction_ = true;
  }
  // The run's row writes share one bound for their lock waits.
  if (const int32_t r = setLockBound(lockBudget_.nextBoundMillis()); r != ora::kSuccess) return r;
  writeBoundCut_ = lockBudget_.cutsNextBound();
  PgResult written;
  const auto started = WaitClock::now();
  const int32_t r = execute(statement, binds, &written);
  lockBudget_.spend(WaitClock::now() - started);
  if (r != ora::kSuccess) return r;
  const std::string_view rows = pq().PQcmdTuples(written.get());
  return rows == "0" ? ora::kNoData : ora::kSuccess;
}

int32_t PostgresDriver::commit() {
  if (!connected()) return ora::kConnectionLost;
  closeQuery();
  if (!inTransaction_) return ora::kSuccess;
  PgResult ended;
  const int32_t r = exchange([&] { return pq().PQsendQuery(conn_.get(), "COMMIT"); }, &ended);
  if (r == ora::kConnectionLost) return r;
  inTransaction_ = false;
  // A transaction that had failed ends with a rollback that reports itself
  // as the command tag; that is no commit. It undid the lock bound set in it.
  const bool committed =
      r == ora::kSuccess && std::string_view(pq().PQcmdStatus(ended.get())) == "COMMIT";
  if (!committed) lockBoundMillis_ = 0;
  if (r != ora::kSuccess) return r;
  return committed ? ora::kSuccess : ora::kRolledBack;
}

int32_t PostgresDriver::beginReadOnlyTransaction() {
  if (!connected()) return ora::kConnectionLost;
  closeQuery();
  if (inTransaction_) return ora::kInvalidSql;
  const int32_t r = executePlain("START TRANSACTION READ ONLY");
  // A query inside takes a savepoint of the transaction, as inside a row
  // write's.
  if (r == ora::kSuccess) inTransaction_ = true;
  return r;
}

void PostgresDriver::rollbackReadOnlyTransaction() {
  if (!connected()) return;
  closeQuery();
  if (!inTransaction_) return;
  executePlain("ROLLBACK");
  inTransaction_ = false;
}

int32_t PostgresDriver::queryStatus(const PGresult* result) const {
  const int32_t status = resultStatus(result);
  if (status == ora::kSuccess || query_.kind() != QueryKind::kReadOnly || result == nullptr)
    return status;
  const char* state = pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state != nullptr && std::string_view(state) == "25006" ? ora::kWriteInReadOnly : status;
}

int32_t PostgresDriver::beginQueryScope() {
  const bool readOnly = query_.kind() == QueryKind::kReadOnly;
  if (!inTransaction_ && readOnly) {
    const int32_t r = executePlain("BEGIN READ ONLY");
    if (r == ora::kSuccess) query_.setScope(ServerQuery::Scope::kOwnTransaction);
    return r;
  }
  // A query that may write begins the session's transaction, as an Oracle
  // cursor's work belongs to the session's: durable with its next commit,
  // undone when the session ends before one, its row locks held till then.
  if (!inTransaction_) {
    const int32_t r = executePlain("BEGIN");
    if (r != ora::kSuccess) return r;
    inTransaction_ = true;
  }
  int32_t r = executePlain("SAVEPOINT ravlon_query");
  if (r != ora::kSuccess) return r;
  query_.setScope(ServerQuery::Scope::kSavepoint);
  // Undone with the savepoint: the session's own writes stay writable.
  if (readOnly) r = executePlain("SET TRANSACTION READ ONLY");
  if (r != ora::kSuccess) endQueryScope(false);
  return r;
}

int32_t PostgresDriver::endQueryScope(bool keep) {
  const ServerQuery::Scope scope = query_.takeScope();
  if (scope == ServerQuery::Scope::kNone) return ora::kSuccess;
  if (!connected()) return ora::kConnectionLost;
  if (scope == ServerQuery::Scope::kOwnTransaction)
    return executePlain(keep ? "COMMIT" : "ROLLBACK");
  if (!keep) executePlain("ROLLBACK TO SAVEPOINT ravlon_query");
  return executePlain("RELEASE SAVEPOINT ravlon_query");
}

void PostgresDriver::deallocate() {
  if (queryPrepared_ && connected()) executePlain("DEALLOCATE ravlon_query");
  queryPrepared_ = false;
}

int32_t PostgresDriver::prepareQuery(std::string_view statement, QueryKind kind,
                                     int32_t& placeholderCount) {
  placeholderCount = 0;
  if (!connected()) return ora::kConnectionLost;
  closeQuery();
  // Only the one statement reaches the server, without its ending ";".
  std::string_view body;
  const int32_t single = singleStatement(statement, SqlDialect::kPostgres, body);
  if (single != ora::kSuccess) return single;
  statement = body;
  query_.begin(kind);
  // The installation's statement runs as a cursor of the tool's own.
  query_.setCursor(kind != QueryKind::kFixed);
  const TranslatedSql sql = translatePlaceholders(statement, SqlDialect::kPostgres);
  query_.setPlaceholders(sql.placeholders);
  cursorStatement_ = query_.cursor() ? sql.text : std::string();
  int32_t r = query_.cursor() ? beginQueryScope() : ora::kSuccess;
  // The bare statement is prepared first, so that a fault in its text is
  // reported as such.
  if (r == ora::kSuccess) {
    r = execute(statement, {}, nullptr, true);
    queryPrepared_ = r == ora::kSuccess;
  }
  PgResult described;
  if (r == ora::kSuccess)
    r = exchange([&] { return pq().PQsendDescribePrepared(conn_.get(), kQueryName); }, &described);
  // The server's own count also sees a parameter form the scan does not know.
  if (r == ora::kSuccess && pq().PQnparams(described.get()) != query_.placeholders())
    r = ora::kNotAllBound;
  // A statement without select items is no query: a transaction or session
  // statement (COMMIT, SET, LISTEN) or a command (DROP, VACUUM).
  if (r == ora::kSuccess && query_.cursor() && pq().PQnfields(described.get()) == 0)
    r = ora::kWriteInReadOnly;
  if (r != ora::kSuccess) {
    endQueryScope(false);
    deallocate();
    query_.setCursor(false);
    return r;
  }
  query_.setItems(pq().PQnfields(described.get()));
  // The cursor runs the statement from its own text.
  if (query_.cursor()) deallocate();
  query_.prepared(query_.placeholders());
  placeholderCount = query_.placeholders();
  return ora::kSuccess;
}

namespace {

// Returns the texts of `binds` as the client library takes them: a text
// ends at a zero byte, as a null-terminated string.
std::vector<std::string> bindTexts(const std::vector<BindValue>& binds) {
  std::vector<std::string> texts(binds.size());
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const BindValue& bind = binds[i];
    texts[i] = bind.kind == BindValue::Kind::kText ? bind.text.substr(0, bind.text.find('\0'))
                                                   : std::to_string(bind.number);
  }
  return texts;
}

std::vector<const char*> bindPointers(const std::vector<std::string>& texts) {
  std::vector<const char*> values(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) values[i] = texts[i].c_str();
  return values;
}

}  // namespace

int32_t PostgresDriver::declareCursor(const std::vector<BindValue>& binds) {
  const std::string declare = kDeclareCursor + cursorStatement_;
  const std::vector<std::string> texts = bindTexts(binds);
  const std::vector<const char*> values = bindPointers(texts);
  // Sent as one statement of the extended protocol, which takes no second
  // statement behind a ";".
  const int32_t r = exchange(
      [&] {
        return pq().PQsendQueryParams(conn_.get(), declare.c_str(), static_cast<int>(values.size()),
                                      nullptr, values.data(), nullptr, nullptr, 0);
      },
      nullptr);
  // The bare statement was understood, so a cursor refused for its form
  // (42601), or for a write in its WITH (0A000), means it is no query.
  return r == ora::kInvalidSql ? ora::kWriteInReadOnly : query_.refusal(r);
}

int32_t PostgresDriver::fetchCursorRow() {
  PgResult fetched;
  const int32_t r =
      exchange([&] { return pq().PQsendQuery(conn_.get(), kFetchCursorRow); }, &fetched);
  if (r != ora::kSuccess || pq().PQntuples(fetched.get()) == 0) {
    query_.setState(ServerQuery::State::kEnded);
    query_.fail(query_.refusal(r));
    return query_.endStatus();
  }
  pending_ = std::move(fetched);
  return ora::kSuccess;
}

int32_t PostgresDriver::openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) {
  itemCount = 0;
  if (!connected()) return ora::kConnectionLost;
  if (const int32_t r = query_.checkOpen(binds.size()); r != ora::kSuccess) return r;
  query_.fail(ora::kSuccess);
  if (query_.cursor()) {
    query_.setState(ServerQuery::State::kOpen);
    const int32_t r = declareCursor(binds);
    if (r != ora::kSuccess) {
      query_.setState(ServerQuery::State::kEnded);
      return query_.fail(r);
    }
    itemCount = query_.items();
    // The first row is computed by the open, so that a failure to run the
    // query is the open's; it waits for the first fetch.
    const int32_t first = nextRow();
    return first == ora::kNoData ? ora::kSuccess : first;
  }
  const std::vector<std::string> texts = bindTexts(binds);
  const std::vector<const char*> values = bindPointers(texts);
  if (inTransaction_) {
    const int32_t r = executePlain("SAVEPOINT ravlon_statement");
    if (r != ora::kSuccess) return r;
    statementSavepoint_ = true;
  }
  query_.setState(ServerQuery::State::kOpen);
  Wait wait = beginWait();
  if (pq().PQsendQueryPrepared(conn_.get(), kQueryName, static_cast<int>(binds.size()),
                               values.data(), nullptr, nullptr, 0) == 0) {
    query_.setState(ServerQuery::State::kEnded);
    return query_.fail(connected() ? ora::kInternalError : ora::kConnectionLost);
  }
  pq().PQsetSingleRowMode(conn_.get());
  if (const Ready ready = awaitResult(wait, true); ready != Ready::kReady) {
    giveUp(abandons(ready, wait));
    return ora::kConnectionLost;
  }
  itemCount = query_.items();
  // The first result runs the statement, so that a failure to run it is the
  // open's; its row waits for the first fetch.
  const int32_t r = nextRow();
  return r == ora::kNoData ? ora::kSuccess : r;
}

int32_t PostgresDriver::nextRow() {
  if (pending_) return ora::kSuccess;
  if (query_.state() != ServerQuery::State::kOpen) return query_.endStatus();
  // A cursor computes no row before it is fetched.
  if (query_.cursor()) return fetchCursorRow();
  Wait wait = beginWait();
  if (const Ready ready = awaitResult(wait, false); ready != Ready::kReady) {
    giveUp(abandons(ready, wait));
    return ora::kConnectionLost;
  }
  PgResult result(pq().PQgetResult(conn_.get()));
  const ExecStatusType type = result ? pq().PQresultStatus(result.get()) : PGRES_TUPLES_OK;
  if (type == PGRES_SINGLE_TUPLE) {
    pending_ = std::move(result);
    return ora::kSuccess;
  }
  // The end of the result, or its failure: the rest is collected at close.
  query_.setState(ServerQuery::State::kEnded);
  if (result && type != PGRES_TUPLES_OK) query_.fail(queryStatus(result.get()));
  return query_.endStatus();
}

int32_t PostgresDriver::fetchRow(QueryRow& row) {
  row.clear();
  if (const int32_t r = query_.checkFetch(); r != ora::kSuccess) return r;
  const int32_t r = nextRow();
  if (r != ora::kSuccess) return r;
  const PgResult fetched(std::move(pending_));
  const int columns = pq().PQnfields(fetched.get());
  row.resize(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    if (pq().PQgetisnull(fetched.get(), 0, c)) continue;
    row[static_cast<std::size_t>(c)].emplace(
        pq().PQgetvalue(fetched.get(), 0, c),
        static_cast<std::size_t>(pq().PQgetlength(fetched.get(), 0, c)));
  }
  return ora::kSuccess;
}

int32_t PostgresDriver::closeCursor(int32_t closed) {
  query_.setCursor(false);
  // What the query did is kept when it ran without a failure; a query that
  // only read or failed leaves nothing either way. A read-only one is
  // always undone.
  const bool keep = query_.keepsWork();
  // Ending the transaction closes the cursor; a savepoint released does not.
  if (keep && closed == ora::kSuccess && query_.scope() == ServerQuery::Scope::kSavepoint &&
      connected())
    executePlain("CLOSE ravlon_cursor");
  const int32_t r = endQueryScope(keep);
  if (keep && r != ora::kSuccess) return r;
  return closed;
}

int32_t PostgresDriver::closeQuery() {
  if (!query_.active()) return ora::kInvalidCursor;
  const bool wasOpen = query_.opened();
  pending_.reset();
  const int32_t closed = query_.close();
  if (query_.cursor()) return closeCursor(closed);
  // The rows not fetched are read and dropped; a failure among them (a later
  // row the query could not compute) concerns no row that was used. A query
  // still sending rows after a second is cancelled, its end then awaited
  // within the answer bound.
  if (wasOpen && conn_) {
    Wait wait = beginWait();
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool cancelSent = false;
    for (;;) {
      const Ready ready = awaitResult(wait, false);
      if (ready == Ready::kTimedOut && !cancelSent) {
        cancelSent = true;
        sendCancel();
        wait.deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(options_.answerSeconds);
        continue;
      }
      if (ready != Ready::kReady) {
        giveUp();
        break;
      }
      const PgResult result(pq().PQgetResult(conn_.get()));
      if (!result) break;
    }
  }
  if (statementSavepoint_ && connected()) {
    executePlain("ROLLBACK TO SAVEPOINT ravlon_statement");
    executePlain("RELEASE SAVEPOINT ravlon_statement");
  }
  statementSavepoint_ = false;
  deallocate();
  return closed;
}

}  // namespace ravlon
