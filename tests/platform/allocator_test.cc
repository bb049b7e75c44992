// What the calling thread has allocated and freed, as the allocator counts it
// (in the test programs, their counting allocation functions or the
// sanitizer's hooks).

#include "platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace pelg::allocator {
namespace {

constexpr size_t kBlock = size_t{8} << 20;

/// What the thread holds now beyond what it held at the start.
int64_t heldSince(const ThreadBytes& start) {
  ThreadBytes now = threadBytes();
  return int64_t(now.Allocated - start.Allocated) - int64_t(now.Freed - start.Freed);
}

TEST(Allocator, CountsWhatTheThreadAllocatesAndFrees) {
  ASSERT_TRUE(counts()) << "the test programs count every block";
  ThreadBytes start = threadBytes();
  auto block = std::make_unique<char[]>(kBlock);
  block[kBlock - 1] = 1;
  EXPECT_GE(heldSince(start), int64_t(kBlock));
  EXPECT_LT(heldSince(start), int64_t(kBlock) + (int64_t{1} << 20));
  block.reset();
  EXPECT_LT(heldSince(start), int64_t{1} << 20);
  EXPECT_GE(threadBytes().Allocated - start.Allocated, kBlock) << "freed blocks stay counted as allocated";
}

// A block made on one thread and freed on another counts as held by the first and given back by the second.
TEST(Allocator, CountsABlockWhereItIsMadeAndWhereItIsFreed) {
  ThreadBytes start = threadBytes();
  auto block = std::make_unique<char[]>(kBlock);
  int64_t freedElsewhere = 0;
  std::thread([&] {
    ThreadBytes other = threadBytes();
    block.reset();
    freedElsewhere = -heldSince(other);
  }).join();
  EXPECT_GE(heldSince(start), int64_t(kBlock));
  EXPECT_GE(freedElsewhere, int64_t(kBlock));
}

}  // namespace
}  // namespace pelg::allocator
