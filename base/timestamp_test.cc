#include "base/timestamp.h"

#include <gtest/gtest.h>

#include "base/test_doubles.h"

namespace ravlon {
namespace {

using testing::FixedClock;

TEST(TimestampTest, FormatsAndKeepsPreviousResult) {
  FixedClock clock;
  Timestamper stamps(clock);
  EXPECT_EQ(stamps.timestampText("other"), "");  // nothing before the first call
  clock.set(2021, 3, 5, 9, 4, 3);
  EXPECT_EQ(stamps.timestampText("yyyymmddhhminss"), "20210305090403");
  EXPECT_EQ(stamps.timestampText("ddmmyyyyhhminss"), "05032021090403");
  EXPECT_EQ(stamps.timestampText("YYYYMMDDHHMINSS"), "20210305090403");
  clock.set(1999, 12, 31, 23, 59, 58);
  EXPECT_EQ(stamps.timestampText("hhmmss"), "20210305090403");  // unknown: previous result
  EXPECT_EQ(stamps.timestampText("DdMmYyYyHhMiNsS"), "31121999235958");
  EXPECT_EQ(stamps.timestampText(""), "31121999235958");
}

TEST(TimestampTest, SystemClockGivesFourteenDigits) {
  SystemClock clock;
  Timestamper stamps(clock);
  const std::string text = stamps.timestampText("yyyymmddhhminss");
  ASSERT_EQ(text.size(), 14u);
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace ravlon
