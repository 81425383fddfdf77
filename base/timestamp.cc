#include "base/timestamp.h"

#include <cstdio>

#include "base/text.h"

namespace ravlon {

std::tm SystemClock::localNow() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);  // the C library's local time, as on POSIX
#else
  localtime_r(&now, &local);
#endif
  return local;
}

const std::string& Timestamper::timestampText(std::string_view format) {
  const std::tm now = clock_.localNow();
  std::string name(format);
  upperCase(name);
  char digits[80];
  if (name == "YYYYMMDDHHMINSS") {
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    result_ = digits;
  } else if (name == "DDMMYYYYHHMINSS") {
    std::snprintf(digits, sizeof digits, "%02d%02d%04d%02d%02d%02d", now.tm_mday, now.tm_mon + 1,
                  now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
    result_ = digits;
  }
  return result_;
}

}  // namespace ravlon
