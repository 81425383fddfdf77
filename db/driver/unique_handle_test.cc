// The owner of a C library's handle releases it exactly once, wherever it
// moves.
#include "db/driver/unique_handle.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace ravlon {
namespace {

// A handle that counts its releases: the count it points at.
struct CountRelease {
  void operator()(int* releases) const { ++*releases; }
};
using Counted = UniqueHandle<int*, CountRelease>;

static_assert(!std::is_copy_constructible_v<Counted> && !std::is_copy_assignable_v<Counted>,
              "a copy would release the handle twice");

TEST(UniqueHandleTest, ReleasesOnceWhereverItMoves) {
  int releases = 0;
  {
    Counted first(&releases);
    Counted second(std::move(first));
    Counted third;
    third = std::move(second);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), &releases);
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST(UniqueHandleTest, TakingAnotherReleasesTheOneHeld) {
  int a = 0;
  int b = 0;
  {
    Counted owner(&a);
    owner.reset(&b);
    EXPECT_EQ(a, 1);
    Counted other(&a);
    owner = std::move(other);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 1);
  }
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(UniqueHandleTest, HandleGivenAwayIsNotReleased) {
  int releases = 0;
  int* handle = nullptr;
  {
    Counted owner(&releases);
    handle = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(handle, &releases);
  EXPECT_EQ(releases, 0);
}

}  // namespace
}  // namespace ravlon
