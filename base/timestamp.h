// Time stamps of the run: the start line of the log and the terminal table.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ravlon {

// Source of the current local time; tests substitute a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the current calendar time converted to local time.
  virtual std::tm localNow() const = 0;
};

class SystemClock : public Clock {
 public:
  std::tm localNow() const override;
};

// Keeps the one result text of `timestampText` between calls.
class Timestamper {
 public:
  explicit Timestamper(const Clock& clock) : clock_(clock) {}

  // Returns the current local time as 14 digits for the format names
  // "YYYYMMDDHHMINSS" and "DDMMYYYYHHMINSS" (any case); for any other format
  // the text left by the previous call (empty before the first).
  const std::string& timestampText(std::string_view format);

 private:
  const Clock& clock_;
  std::string result_;
};

}  // namespace ravlon
