// Test doubles of the run's small interfaces, shared by the tests of every
// folder.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/secrets.h"
#include "base/timestamp.h"

namespace ravlon::testing {

// A console that collects what was printed.
class StringConsole : public Console {
 public:
  void print(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  // Forgets what was printed so far.
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// An environment made of a map of variables.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> initial)
      : values(std::move(initial)) {}
  std::map<std::string, std::string> values;
  std::optional<std::string> get(const std::string& name) const override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// A clock that stands still at `now` (local time).
class FixedClock : public Clock {
 public:
  FixedClock() = default;
  FixedClock(int year, int month, int day, int hour, int minute, int second) {
    set(year, month, day, hour, minute, second);
  }
  void set(int year, int month, int day, int hour, int minute, int second) {
    now = std::tm{};
    now.tm_year = year - 1900;
    now.tm_mon = month - 1;
    now.tm_mday = day;
    now.tm_hour = hour;
    now.tm_min = minute;
    now.tm_sec = second;
  }
  std::tm localNow() const override { return now; }
  std::tm now{};
};

}  // namespace ravlon::testing
