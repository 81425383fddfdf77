/*
 * Records a terminal's load in its table row through fixed updates, and reads values and sites
 * through two cursors on the same driver. The value query goes through open, fetch and close, and
 * the item count found at opening sets the field count of every fetched row. A status write that
 * met a busy row can be kept as owed and repeated later with a new timestamp.
 */
#include "db/ravlon_sql.h"

#include <vector>

#include "base/text.h"
#include "db/oracle_status.h"
#include "db/sql_hlp.h"

namespace ravlon {

namespace {

// Callers list their binds in the order of the placeholders, with the terminal name last.
constexpr const char* kMarkLoadStart =
    "update KVSYSTEM.KVS1140TRM  set TrmDtd=:b0,TrmDbe=:b1,TrmDnm=:b2,TrmDtp=:b3,TrmDst=null "
    ",TrmDpg=0,TrmDac=1 where TrmNam=:b4";
constexpr const char* kWriteLoadStatus =
    "update KVSYSTEM.KVS1140TRM  set TrmDtd=:b0,TrmDst=:b1,TrmDpg=:b2 where TrmNam=:b3";
constexpr const char* kMarkLoadEnd =
    "update KVSYSTEM.KVS1140TRM  set TrmDtd=:b0,TrmDac=0 where TrmNam=:b1";
// A null StoSta is neither equal nor unequal to 4 or 8, so without the "is null" branch those
// sites would be left out.
constexpr const char* kSiteQuery =
    "select distinct StoNum  from KVSYSTEM.KVS113STO where ((StoSta<>4 and StoSta<>8) or StoSta "
    "is null ) order by StoNum            ";

}  // namespace

RavlonSql::RavlonSql(DbDriver& driver, QueryKind valueQueryKind)
    : driver_(driver),
      valueQuery_(driver, kValueRowFields, kValueFieldChars, valueQueryKind),
      siteCursor_(driver, kSiteChars) {}

int32_t RavlonSql::markLoadStart(std::string_view terminalName, std::string_view timestamp,
                                 std::string_view userName, std::string_view loadName,
                                 int16_t loadType) {
  return driver_.executeFixed(
      kMarkLoadStart,
      {BindValue::ofText(timestamp), BindValue::ofText(userName), BindValue::ofText(loadName),
       BindValue::ofInt16(loadType), BindValue::ofText(terminalName)});
}

int32_t RavlonSql::writeLoadStatus(std::string_view terminalName, std::string_view timestamp,
                                   int32_t status, int16_t progress) {
  const int32_t r = driver_.executeFixed(
      kWriteLoadStatus, {BindValue::ofText(timestamp), BindValue::ofInt32(status),
                         BindValue::ofInt16(progress), BindValue::ofText(terminalName)});
  // Every write replaces this record, so a later success clears the debt. Only a busy result whose
  // wait the driver reports as cut leaves the status owed.
  lastStatus_ = {std::string(terminalName), status, progress,
                 r == ora::kResourceBusy && driver_.lastWriteBoundCut()};
  // The commit runs even after a failed write, but the write's own status takes precedence over
  // the commit's.
  int32_t committed = 0;
  commitWork(driver_, committed);
  return r != ora::kSuccess ? r : committed;
}

int32_t RavlonSql::markLoadEnd(std::string_view terminalName, std::string_view timestamp) {
  return driver_.executeFixed(kMarkLoadEnd,
                              {BindValue::ofText(timestamp), BindValue::ofText(terminalName)});
}

bool RavlonSql::owedStatus(int32_t& status) const {
  status = lastStatus_.owed ? lastStatus_.status : 0;
  return lastStatus_.owed;
}

int32_t RavlonSql::writeOwedStatus(std::string_view timestamp) {
  if (!lastStatus_.owed) return ora::kSuccess;
  // A copy, because writeLoadStatus takes the name as a view and overwrites lastStatus_ while it
  // runs.
  const StatusWrite owed = lastStatus_;
  return writeLoadStatus(owed.terminalName, timestamp, owed.status, owed.progress);
}

int32_t RavlonSql::openValueQuery(std::string_view statement, std::string_view terminalName) {
  valueItems_ = 0;
  int32_t r = valueQuery_.prepare(statement);
  if (r != ora::kSuccess) return r;
  // Each placeholder gets the terminal name, however many the statement has.
  const std::vector<BindValue> binds(static_cast<std::size_t>(valueQuery_.placeholderCount()),
                                     BindValue::ofText(terminalName));
  r = valueQuery_.open(binds);
  if (r != ora::kSuccess) return r;
  return valueQuery_.describe(valueItems_);
}

int32_t RavlonSql::fetchValueRow(ValueRow& row) {
  std::vector<std::string> fields;
  const int32_t r = valueQuery_.fetch(fields);
  // Fields the fetch did not deliver are emptied, so nothing of the previous row remains.
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    row.fields[i] = i < fields.size() ? std::move(fields[i]) : std::string();
  }
  // The count comes from the describe at opening, so it does not tell whether a row was fetched;
  // the returned status does.
  row.fieldCount = valueItems_ > kValueRowFields ? kValueRowFields : valueItems_;
  row.unconvertibleItem = r == ora::kBadCharacter ? valueQuery_.unconvertibleItem() : 0;
  return r;
}

int32_t RavlonSql::closeValueQuery() {
  return valueQuery_.close();
}

int32_t RavlonSql::openSiteQuery() {
  return siteCursor_.open(kSiteQuery);
}

int32_t RavlonSql::fetchSite(std::string& site) {
  site.clear();
  bool isNull = false;
  int32_t r;
  // A row without a site number would give an entry without a value.
  do {
    r = siteCursor_.fetch(site, isNull);
  } while (r == ora::kSuccess && isNull);
  trimRight(site);
  return r;
}

int32_t RavlonSql::closeSiteQuery() {
  return siteCursor_.close();
}

}  // namespace ravlon
