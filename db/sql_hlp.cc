#include "db/sql_hlp.h"

#include <string>

#include "db/oracle_status.h"

namespace ravlon {

int32_t openSession(DbDriver& driver, std::string_view userName, std::string_view password,
                    std::string_view serviceName, std::string_view schema) {
  if (userName.size() > kLoginChars || password.size() > kLoginChars) return ora::kLogonDenied;
  // User, password and service reach the driver as separate values, so that
  // a "/" or "@" inside one of them cannot change the meaning of another.
  const int32_t r = driver.connect(userName, password, serviceName);
  if (r != ora::kSuccess) return r;
  std::string statement = "ALTER SESSION SET CURRENT_SCHEMA=";
  statement.append(schema);
  return driver.executeText(statement);
}

int32_t commitWork(DbDriver& driver, int32_t& status) {
  status = driver.commit();
  return status == ora::kSuccess ? 1 : 0;
}

}  // namespace ravlon
