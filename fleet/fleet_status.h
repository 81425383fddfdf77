// How a step of the fleet ended: done, or failed with the reason in the
// words the fleet shows. Every step that can fail for a reason the operator
// must read returns one (database reads return the database's status code).
#pragma once

#include <string>
#include <utility>

namespace ravlon::fleet {

class [[nodiscard]] Status {
 public:
  // Returns the status of a step that went through.
  static Status done() { return Status(); }
  // Returns the status of a step that failed for `reason`.
  static Status failed(std::string reason) { return Status(std::move(reason)); }

  bool ok() const { return !failed_; }
  // Returns the reason of a failed step; empty when it went through.
  const std::string& reason() const { return reason_; }

 private:
  Status() = default;
  explicit Status(std::string reason) : failed_(true), reason_(std::move(reason)) {}

  bool failed_ = false;
  std::string reason_;
};

}  // namespace ravlon::fleet
