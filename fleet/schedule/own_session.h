// The fleet's own session of the installation's database, for its reads of
// the terminal table and of the session budget: opened with the
// installation's settings, and opened again when a read finds it lost (a
// server restart ends every session). It keeps the settings key for that,
// as a secret.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "db/driver/db_driver.h"

namespace ravlon::fleet {

// What the scheduler needs of the fleet's session: a way to open it again.
class SessionKeeper {
 public:
  virtual ~SessionKeeper() = default;
  // Returns 0 once the session is open again, otherwise the failing status.
  virtual int32_t reopen() = 0;
};

// The session as a driver: every operation goes to the session open now,
// so that the readers built on it outlive a reopening. Without an open
// session every operation fails with -3114.
class OwnSession : public DbDriver, public SessionKeeper {
 public:
  // Keeps `settingsKey` for every opening.
  OwnSession(std::string settingsPath, Secret settingsKey);
  ~OwnSession() override;
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;

  // Returns the status of opening the session (openInstallationDatabase);
  // `dbSystem`, when given, receives the DB_SYSTEM setting.
  int32_t open(std::string* dbSystem = nullptr);
  int32_t reopen() override { return open(); }
  bool isOpen() const { return driver_ != nullptr; }
  // Returns a session of its own with the same settings, not yet open.
  std::unique_ptr<OwnSession> another() const;

  int32_t connect(std::string_view user, std::string_view password,
                  std::string_view service) override;
  SqlDialect dialect() const override;
  int32_t executeText(std::string_view statement) override;
  int32_t executeFixed(std::string_view statement, const std::vector<BindValue>& binds) override;
  int32_t commit() override;
  int32_t beginReadOnlyTransaction() override;
  void rollbackReadOnlyTransaction() override;
  int32_t prepareQuery(std::string_view statement, QueryKind kind,
                       int32_t& placeholderCount) override;
  int32_t openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) override;
  int32_t fetchRow(QueryRow& row) override;
  int32_t closeQuery() override;
  std::string missingDriver() const override;

 private:
  std::string settingsPath_;
  Secret settingsKey_;
  std::unique_ptr<DbDriver> driver_;
};

}  // namespace ravlon::fleet
