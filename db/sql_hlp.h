// The session statements: opening the session in its schema, and the commit.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/driver/db_driver.h"

namespace ravlon {

// Longest user name and password the connect accepts.
inline constexpr std::size_t kLoginChars = 199;

// Returns 0 once `driver` is connected with the login and the session works
// in `schema`; otherwise the status of the failing connect or schema
// statement. A user name or password over 199 characters is refused (-1017).
int32_t openSession(DbDriver& driver, std::string_view userName, std::string_view password,
                    std::string_view serviceName, std::string_view schema);

// Returns 1 when the session's work was committed, 0 when the commit failed.
// `status` receives the commit's status.
int32_t commitWork(DbDriver& driver, int32_t& status);

}  // namespace ravlon
