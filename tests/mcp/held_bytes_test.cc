#include "mcp/held_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace pelg::mcp {
namespace {

// The highest total is what the additions left, whichever holder made them;
// a refused addition and the bytes given back leave it as it was.
TEST(HeldBytes, RaisesTheHighestTotalItsAdditionsLeave) {
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> highest{0};
  HeldBytes first(total, 100, &highest);
  HeldBytes second = first.sibling();
  EXPECT_TRUE(first.add(60));
  EXPECT_EQ(highest.load(), 60);
  EXPECT_FALSE(second.add(50));
  EXPECT_EQ(highest.load(), 60);
  EXPECT_EQ(second.held(), 0u);
  second.force(50);
  EXPECT_EQ(total.load(), 110);
  EXPECT_EQ(highest.load(), 110);
  first.drop(60);
  EXPECT_EQ(total.load(), 50);
  EXPECT_EQ(highest.load(), 110);
  EXPECT_TRUE(first.add(30));
  EXPECT_EQ(highest.load(), 110);
  highest = 0;
  EXPECT_TRUE(first.add(10));
  EXPECT_EQ(highest.load(), 90);
}

// A holder with no highest counts against its bound as any other, and what a
// holder holds goes back when it ends or is moved over.
TEST(HeldBytes, GivesItsBytesBackWhenItEnds) {
  std::atomic<int64_t> total{0};
  {
    HeldBytes held(total, 100);
    EXPECT_TRUE(held.add(40));
    HeldBytes moved(std::move(held));
    EXPECT_EQ(moved.held(), 40u);
    HeldBytes other = moved.sibling();
    other.force(20);
    other = std::move(moved);
    EXPECT_EQ(total.load(), 40);
  }
  EXPECT_EQ(total.load(), 0);
}

// Holders that want less than an even share leave the rest to the others.
TEST(HeldBytes, SharesABoundFairly) {
  struct {
    std::vector<int64_t> Wanted;
    int64_t Bound;
    int64_t Share;
  } cases[] = {
      {{}, 100, INT64_MAX},
      {{30, 60}, 100, INT64_MAX},
      {{300}, 100, 100},
      {{100, 350}, 400, 300},
      {{10, 300, 300}, 400, 195},
      {{300, 10, 300}, 400, 195},
      {{10, 20, 500}, 100, 70},
      {{50, 50, 50}, 100, 33},
      {{0, 200}, 100, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(fairShare(c.Wanted, c.Bound), c.Share) << c.Bound << " " << c.Wanted.size();
}

}  // namespace
}  // namespace pelg::mcp
