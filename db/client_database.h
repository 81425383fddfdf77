// The database of a run: the driver that DB_SYSTEM names, the session opened
// with the login that the setting reader gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/secret.h"
#include "db/database.h"
#include "db/driver/db_driver.h"
#include "db/ravlon_sql.h"
#include "load/db_system.h"

namespace ravlon {

// Returns the deciphered value of a setting of the installation, given the
// settings key; empty when it is missing. Held as a secret: the login is one.
using SettingReader = std::function<Secret(std::string_view key, std::string_view settingsKey)>;

// The longest DB_SYSTEM and NET8 values that count.
inline constexpr std::size_t kDbSystemChars = 40;
inline constexpr std::size_t kServiceNameChars = 41;

// Returns a new driver for `system`, or null for an unknown one.
std::unique_ptr<DbDriver> makeDbDriver(DbSystem system, DbOptions options);

// Returns how the log and console show a setting's value: "**********" when
// it is not empty and equals the database password (a settings file whose
// first record answers every lookup gives every setting the password),
// escaped otherwise.
std::string shownSetting(std::string_view value, std::string_view password);

// Returns the console text for a DB_SYSTEM value no driver exists for. A
// value holding a byte below 0x20, 0x7F or from 0x80 on is no driver name
// (they are plain ASCII) but a value deciphered under a wrong settings key:
// the text says so and never shows the bytes.
std::string unsupportedSystemText(std::string_view dbSystem, std::string_view password);

class ClientDatabase : public Database {
 public:
  // Reads the login through `settings` (the program hands in the reader of
  // the installation settings file); the value query runs as a query of
  // `valueQueryKind` (kReadOnly: it changes nothing, for a preview).
  ClientDatabase(Console& console, SettingReader settings, DbOptions options = {},
                 QueryKind valueQueryKind = QueryKind::kQuery);
  ~ClientDatabase() override;

  int32_t connectDatabase(RunState& state) override;
  SqlDialect statementDialect() const override;
  int32_t commitWork() override;
  int32_t markLoadStart(std::string_view terminalName, std::string_view timestamp,
                        std::string_view userName, std::string_view loadName,
                        int16_t loadType) override;
  int32_t writeLoadStatus(std::string_view terminalName, std::string_view timestamp, int32_t status,
                          int16_t progress) override;
  int32_t markLoadEnd(std::string_view terminalName, std::string_view timestamp) override;
  bool owedStatus(int32_t& status) const override;
  int32_t writeOwedStatus(std::string_view timestamp) override;
  int32_t openValueQuery(std::string_view statement, std::string_view terminalName) override;
  int32_t fetchValueRow(ValueRow& row) override;
  int32_t closeValueQuery() override;
  int32_t openSiteQuery() override;
  int32_t fetchSite(std::string& site) override;
  int32_t closeSiteQuery() override;

  // Returns the status of the last commit (0 before any).
  int32_t lastCommitStatus() const override { return commitStatus_; }

 private:
  // Returns the status of opening the session with the driver `dbSystem` names.
  int32_t open(const std::string& dbSystem, std::string_view user, std::string_view password,
               const std::string& service, const std::string& schema);

  Console& console_;
  SettingReader settings_;
  DbOptions options_;
  QueryKind valueQueryKind_;
  std::unique_ptr<DbDriver> driver_;
  std::unique_ptr<RavlonSql> sql_;
  int32_t commitStatus_ = 0;
};

}  // namespace ravlon
