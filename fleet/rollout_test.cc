/*
 * Checks how a selection of terminals is split into a canary and the rest, what is said when the
 * canary does not fit the selection or has passed, and how many failures a run may have. The split
 * goes by a count or by a list of names; a null list leaves it to the count. One plan object
 * serves several calls, so a successful call has to replace both of its lists and not append to
 * them.
 */
#include "fleet/rollout.h"

#include <gtest/gtest.h>

namespace ravlon::fleet {
namespace {

using Names = std::vector<std::string>;

TEST(Rollout, CanaryIsTheFirstNOrThoseNamed) {
  const Names names = {"t1", "t2", "t3", "t4"};
  RolloutPlan plan;
  ASSERT_TRUE(planCanary(names, 2, nullptr, plan).ok());
  EXPECT_EQ(plan.canary, (Names{"t1", "t2"}));
  EXPECT_EQ(plan.rest, (Names{"t3", "t4"}));
  ASSERT_TRUE(planCanary(names, 0, nullptr, plan).ok());
  EXPECT_EQ(plan.canary, Names{});
  EXPECT_EQ(plan.rest, names);
  ASSERT_TRUE(planCanary(names, 4, nullptr, plan).ok());
  EXPECT_EQ(plan.rest, Names{});
  // Named ones in the fleet's order.
  const Names named = {"t4", "t2"};
  ASSERT_TRUE(planCanary(names, 0, &named, plan).ok());
  EXPECT_EQ(plan.canary, (Names{"t2", "t4"}));
  EXPECT_EQ(plan.rest, (Names{"t1", "t3"}));
}

TEST(Rollout, CanaryOutsideTheSelectionIsRefused) {
  const Names names = {"t1", "t2"};
  const Names outside = {"t1", "t9"};
  const Names none;
  RolloutPlan plan;
  EXPECT_EQ(planCanary(names, 3, nullptr, plan).reason(),
            "--canary 3 is larger than the 2 terminals selected");
  EXPECT_EQ(planCanary(names, 0, &outside, plan).reason(),
            "the canary terminal t9 is not among the terminals selected");
  // An empty list is refused, while a count of 0 without a list is accepted above and gives a plan
  // with no canary.
  EXPECT_EQ(planCanary(names, 0, &none, plan).reason(), "the canary list names no terminal");
}

TEST(Rollout, ACanaryThatPassedSaysSoInOneLine) {
  RolloutPlan plan;
  plan.canary = {"a", "b"};
  plan.rest = {"c", "d", "e"};
  EXPECT_EQ(canaryPassedText(plan),
            "the canary passed: 2 of 2 canary terminals loaded, the other 3 terminals follow\n");
  plan.canary = {"a"};
  plan.rest = {};
  EXPECT_EQ(canaryPassedText(plan),
            "the canary passed: 1 of 1 canary terminal loaded, no other terminal selected\n");
}

// A share is rounded down to whole failures. With neither limit given the budget is SIZE_MAX,
// which no count of failures can exceed.
TEST(Rollout, FailureBudget) {
  const struct {
    std::size_t selected;
    std::optional<std::size_t> count;
    std::optional<int> percent;
    std::size_t allowed;
  } cases[] = {
      {40, 3, std::nullopt, 3},
      {40, 0, std::nullopt, 0},
      {40, std::nullopt, 10, 4},    // a fifth failure spends it
      {45, std::nullopt, 10, 4},    // 4.5 allowed: the fifth spends it
      {9, std::nullopt, 10, 0},     // 0.9: the first spends it
      {40, std::nullopt, 100, 40},  // never spent
      {40, std::nullopt, std::nullopt, SIZE_MAX},
  };
  for (const auto& c : cases) {
    // A failure message shows 99 or -1 for a limit not given; no case uses these values, so they
    // cannot be mistaken for a real limit.
    EXPECT_EQ(failureBudget(c.selected, c.count, c.percent), c.allowed)
        << c.selected << " " << c.count.value_or(99) << " " << c.percent.value_or(-1);
  }
}

}  // namespace
}  // namespace ravlon::fleet
