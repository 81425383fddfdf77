#include "fleet/schedule/runner.h"

#include <gtest/gtest.h>

namespace ravlon::fleet {
namespace {

TEST(RetryPause, DoublesUpToTenTimesWithItsJitter) {
  struct Case {
    int seconds;
    int round;
    double jitter;
    int64_t millis;
  } cases[] = {
      {60, 1, 1.0, 60000},  {60, 2, 1.0, 120000},  {60, 3, 1.0, 240000}, {60, 4, 1.0, 480000},
      {60, 5, 1.0, 600000}, {60, 40, 1.0, 600000}, {10, 1, 0.8, 8000},   {10, 1, 1.2, 12000},
      {10, 9, 0.5, 80000},  {0, 5, 1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryPauseMillis(c.seconds, c.round, c.jitter), c.millis)
        << c.seconds << " s, round " << c.round << ", jitter " << c.jitter;
  }
}

TEST(LoadWindow, HalvesOncePerCutAndGrowsByOne) {
  LoadWindow window(64);
  EXPECT_EQ(window.size(), 64);
  // Eight loads started together are all turned away: one cut for them.
  const int started = window.cuts();
  for (int i = 0; i < 8; ++i) window.refused(started);
  EXPECT_EQ(window.size(), 32);
  // A load started after that cut is turned away too: the next cut.
  window.refused(window.cuts());
  EXPECT_EQ(window.size(), 16);
  for (int i = 0; i < 10; ++i) window.refused(window.cuts());
  EXPECT_EQ(window.size(), 1);
  for (int i = 0; i < 5; ++i) window.admitted();
  EXPECT_EQ(window.size(), 6);
  for (int i = 0; i < 100; ++i) window.admitted();
  EXPECT_EQ(window.size(), 64);
}

}  // namespace
}  // namespace ravlon::fleet
