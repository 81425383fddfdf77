#include "fleet/schedule/own_session.h"

#include <utility>

#include "db/oracle_status.h"
#include "fleet/input/terminal_table.h"

namespace ravlon::fleet {

OwnSession::OwnSession(std::string settingsPath, Secret settingsKey)
    : settingsPath_(std::move(settingsPath)), settingsKey_(std::move(settingsKey)) {}

OwnSession::~OwnSession() = default;

int32_t OwnSession::open(std::string* dbSystem) {
  // The old session goes first: a server that takes few sessions may have
  // room for the new one only.
  driver_.reset();
  std::unique_ptr<DbDriver> driver;
  const int32_t r = openInstallationDatabase(settingsPath_, settingsKey_.view(), driver, dbSystem);
  if (r == ora::kSuccess) driver_ = std::move(driver);
  return r;
}

std::unique_ptr<OwnSession> OwnSession::another() const {
  return std::make_unique<OwnSession>(settingsPath_, settingsKey_.duplicate());
}

int32_t OwnSession::connect(std::string_view user, std::string_view password,
                            std::string_view service) {
  return driver_ ? driver_->connect(user, password, service) : ora::kNotConnected;
}

SqlDialect OwnSession::dialect() const {
  return driver_ ? driver_->dialect() : SqlDialect{};
}

int32_t OwnSession::executeText(std::string_view statement) {
  return driver_ ? driver_->executeText(statement) : ora::kNotConnected;
}

int32_t OwnSession::executeFixed(std::string_view statement, const std::vector<BindValue>& binds) {
  return driver_ ? driver_->executeFixed(statement, binds) : ora::kNotConnected;
}

int32_t OwnSession::commit() {
  return driver_ ? driver_->commit() : ora::kNotConnected;
}

int32_t OwnSession::beginReadOnlyTransaction() {
  return driver_ ? driver_->beginReadOnlyTransaction() : ora::kNotConnected;
}

void OwnSession::rollbackReadOnlyTransaction() {
  if (driver_) driver_->rollbackReadOnlyTransaction();
}

int32_t OwnSession::prepareQuery(std::string_view statement, QueryKind kind,
                                 int32_t& placeholderCount) {
  return driver_ ? driver_->prepareQuery(statement, kind, placeholderCount) : ora::kNotConnected;
}

int32_t OwnSession::openQuery(const std::vector<BindValue>& binds, int32_t& itemCount) {
  return driver_ ? driver_->openQuery(binds, itemCount) : ora::kNotConnected;
}

int32_t OwnSession::fetchRow(QueryRow& row) {
  return driver_ ? driver_->fetchRow(row) : ora::kNotConnected;
}

int32_t OwnSession::closeQuery() {
  return driver_ ? driver_->closeQuery() : ora::kNotConnected;
}

std::string OwnSession::missingDriver() const {
  return driver_ ? driver_->missingDriver() : std::string();
}

}  // namespace ravlon::fleet
