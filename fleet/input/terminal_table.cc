/*
 * Opens the installation's database from its settings and reads the terminal table through the
 * driver. Listing names, reading one row and reading many all go through readAllRows, which runs a
 * statement to its end and gives one status. Reading many rows asks in batches and falls back to
 * the single read for a name the batch does not settle.
 */
#include "fleet/input/terminal_table.h"

#include <charconv>
#include <unordered_map>

#include "base/secret.h"
#include "db/client_database.h"
#include "db/oracle_status.h"
#include "db/sql_hlp.h"
#include "settings/settings_file.h"

namespace ravlon::fleet {
namespace {

// The schema every table of the installation lives in.
constexpr const char* kSchema = "KVSYSTEM";

constexpr const char* kListStatement =
    "select TrmNam from KVSYSTEM.KVS1140TRM where TrmNam is not null order by TrmNam";
// The columns a load writes, TrmDst and TrmDac last but one and last.
constexpr const char* kRowStatement =
    "select TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDpg, TrmDst, TrmDac from KVSYSTEM.KVS1140TRM "
    "where TrmNam = :name";
// The same columns after the name, for the rows of many terminals at once.
constexpr const char* kRowsStatement =
    "select TrmNam, TrmDtd, TrmDbe, TrmDnm, TrmDtp, TrmDpg, TrmDst, TrmDac from "
    "KVSYSTEM.KVS1140TRM where TrmNam in (";
// Places counted from 0 in the columns of kRowStatement. Rows of kRowsStatement start with the
// name, which must be taken off before these places hold.
constexpr std::size_t kStatusColumn = 5;
constexpr std::size_t kActiveColumn = 6;

// Returns the whole of `text` as a number, or nothing.
std::optional<int32_t> numberOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int32_t value = 0;
  const char* end = text->data() + text->size();
  auto [stop, ec] = std::from_chars(text->data(), end, value);
  // The number must reach the end of the text: "12" gives 12, while "12x", an empty text or a
  // value beyond 32 bits gives nothing.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Fills `row`, found, from the columns of kRowStatement.
void takeColumns(QueryRow columns, RowRead& row) {
  row.found = true;
  row.columns = std::move(columns);
  // Both places are read below, so a row of fewer than seven columns is marked as an internal
  // error instead.
  if (row.columns.size() <= kActiveColumn) {
    row.queryStatus = ora::kInternalError;
    return;
  }
  // A status that is no number still is a status: -1 stands for it.
  row.loadStatus = numberOf(row.columns[kStatusColumn]);
  if (row.columns[kStatusColumn] && !row.loadStatus) row.loadStatus = -1;
  const auto active = numberOf(row.columns[kActiveColumn]);
  // NULL and 0 are inactive. A text that is no number gives an empty optional, which differs from
  // 0, so the row counts as active.
  row.active = row.columns[kActiveColumn] && active != 0;
}

}  // namespace

int32_t readAllRows(DbDriver& driver, std::string_view statement,
                    const std::vector<BindValue>& binds, std::vector<QueryRow>& rows) {
  rows.clear();
  int32_t placeholders = 0;
  int32_t items = 0;
  int32_t r = driver.prepareQuery(statement, QueryKind::kFixed, placeholders);
  if (r == ora::kSuccess) r = driver.openQuery(binds, items);
  while (r == ora::kSuccess) {
    QueryRow row;
    r = driver.fetchRow(row);
    if (r == ora::kSuccess) rows.push_back(std::move(row));
  }
  // Reached after a failure too, so the query is closed on every path; `r` keeps the status of the
  // read.
  driver.closeQuery();
  driver.commit();
  // Running out of rows is how a good read ends, so it becomes success, even with no row at all.
  // After any other status `rows` may hold the rows fetched before it.
  return r == ora::kNoData ? ora::kSuccess : r;
}

int32_t openInstallationDatabase(const std::string& settingsPath, std::string_view settingsKey,
                                 std::unique_ptr<DbDriver>& driver, std::string* dbSystemOut) {
  auto setting = [&](std::string_view key) {
    return readSetting("", key, 0, settingsPath, settingsKey);
  };
  const Secret user = setting("LOGIN");
  const Secret password = setting("PASS");
  const std::string dbSystem(setting("DB_SYSTEM").view());
  // Set before anything can fail, so the caller learns the configured system even when no session
  // opens.
  if (dbSystemOut != nullptr) *dbSystemOut = dbSystem;
  std::string service(setting("NET8").view());
  // The same limits as ravlon-load's connect: a longer NET8 names no service.
  if (service.size() > kServiceNameChars) service.clear();
  const DbSystem system =
      dbSystem.size() > kDbSystemChars ? DbSystem::kUnknown : dbSystemOf(dbSystem);
  // Stays the result when the system is unknown; `driver` is then left as the caller passed it,
  // whereas a failed session resets it.
  int32_t r = ora::kNoSuchDriver;
  if (system != DbSystem::kUnknown) {
    driver = makeDbDriver(system, DbOptions{});
    r = openSession(*driver, user.view(), password.view(), service, kSchema);
    if (r != ora::kSuccess) driver.reset();
  }
  return r;
}

int32_t TerminalTable::listNames(std::vector<std::string>& names) {
  std::vector<QueryRow> rows;
  const int32_t r = readAllRows(driver_, kListStatement, {}, rows);
  // Cleared before the status is looked at, so a failed read leaves no old names.
  names.clear();
  if (r != ora::kSuccess) return r;
  for (const auto& row : rows) {
    if (!row.empty() && row[0]) names.push_back(*row[0]);
  }
  return r;
}

RowRead TerminalTable::readRow(std::string_view name) {
  RowRead row;
  std::vector<QueryRow> rows;
  row.queryStatus = readAllRows(driver_, kRowStatement, {BindValue::ofText(name)}, rows);
  // A terminal without a row is no failure: the status is success and `found` stays false.
  if (row.queryStatus != ora::kSuccess || rows.empty()) return row;
  takeColumns(std::move(rows.front()), row);
  return row;
}

// Fills `rows` place by place to match `names`, which may repeat a name. For the names a, b, a in
// one batch, `first` holds a at 0 and b at 1; the row of a is stored at 0 and copied to 2.
int32_t TerminalTable::readRows(const std::vector<std::string_view>& names,
                                std::vector<RowRead>& rows) {
  rows.assign(names.size(), RowRead{});
  // One failed read fails the whole call: rows of earlier batches are wiped as well, so the caller
  // gets no mix of read and unread rows.
  auto fail = [&](int32_t status) {
    for (RowRead& row : rows) {
      row = RowRead();
      row.queryStatus = status;
    }
    return status;
  };
  std::string statement;
  std::vector<BindValue> binds;
  std::vector<QueryRow> found;
  // The first place of each name in the batch, and how often it came back.
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<int> returned;
  for (std::size_t begin = 0; begin < names.size(); begin += kRowBatch) {
    const std::size_t end = std::min(names.size(), begin + kRowBatch);
    statement = kRowsStatement;
    binds.clear();
    // Emptied for each batch, so every place in it is at least `begin` and the subtractions below
    // cannot wrap. Its keys point into the caller's names.
    first.clear();
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) statement += ", ";
      statement += ":n";
      statement += std::to_string(i - begin);
      binds.push_back(BindValue::ofText(names[i]));
      first.emplace(names[i], i);
    }
    statement += ")";
    const int32_t r = readAllRows(driver_, statement, binds, found);
    if (r != ora::kSuccess) return fail(r);
    returned.assign(end - begin, 0);
    for (QueryRow& columns : found) {
      if (columns.empty() || !columns.front()) continue;
      const auto at = first.find(*columns.front());
      // A returned name that does not equal a requested one byte for byte is passed over; the
      // requested name is then read singly.
      if (at == first.end()) continue;
      // A second row for a name is not stored, but its count of 2 sends the name to the single
      // read below.
      if (++returned[at->second - begin] > 1) continue;
      // Takes off the name, so the columns stand as in kRowStatement and compare equal to those of
      // a single read.
      columns.erase(columns.begin());
      takeColumns(std::move(columns), rows[at->second]);
    }
    for (std::size_t i = begin; i < end; ++i) {
      // The first place of a name is never after `i`, so its row is already settled when it is
      // copied.
      const std::size_t source = first.find(names[i])->second;
      if (returned[source - begin] == 1) {
        if (source != i) rows[i] = rows[source];
        continue;
      }
      // The batch returned this name not at all or more than once, so the single read decides,
      // also on whether the row is missing.
      rows[i] = readRow(names[i]);
      if (rows[i].queryStatus != ora::kSuccess) return fail(rows[i].queryStatus);
    }
  }
  return ora::kSuccess;
}

}  // namespace ravlon::fleet
