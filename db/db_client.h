// The database client: the operations the session, the terminal row writes
// and the queries need, each returning an Oracle status code. One driver per
// database system implements it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlon {

// A value bound to a placeholder, by position.
struct BindValue {
  enum class Kind { kText, kInt16, kInt32 };
  Kind kind = Kind::kText;
  std::string text;
  int32_t number = 0;

  static BindValue ofText(std::string_view value) { return {Kind::kText, std::string(value), 0}; }
  static BindValue ofInt16(int16_t value) { return {Kind::kInt16, {}, value}; }
  static BindValue ofInt32(int32_t value) { return {Kind::kInt32, {}, value}; }
};

// The rows of a query as text, NULL items as empty optionals.
struct QueryRows {
  int32_t itemCount = 0;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// Settings of a driver that tests shorten.
struct DbOptions {
  // Longest wait for a lock held by another session, and for the connect.
  int32_t waitSeconds = 30;
};

class DbClient {
 public:
  virtual ~DbClient() = default;

  // Returns 0 once the session is open with the login, or the refusal.
  virtual int32_t connect(std::string_view user, std::string_view password,
                          std::string_view service) = 0;

  // Returns the status of executing `statement`, which has no placeholders.
  // The session statement "ALTER SESSION SET CURRENT_SCHEMA=name" selects the
  // schema in which unqualified and schema-qualified names are found.
  virtual int32_t executeText(std::string_view statement) = 0;

  // Returns the status of executing a changing statement with its values
  // bound by position; 1403 when it matched no row. Begins the transaction.
  virtual int32_t executeFixed(std::string_view statement, const std::vector<BindValue>& binds) = 0;

  // Returns the status of committing the session's transaction; 0 when none.
  virtual int32_t commit() = 0;

  // Returns the status of preparing the query and sets the number of its
  // placeholders.
  virtual int32_t prepareQuery(std::string_view statement, int32_t& placeholderCount) = 0;

  // Returns the status of running the query with its values bound by
  // position; fills `result` with every row. No read transaction outlives it.
  virtual int32_t runQuery(std::string_view statement, const std::vector<BindValue>& binds,
                           QueryRows& result) = 0;
};

}  // namespace ravlon
