// The project lock: readers share it, a writer holds it alone, and a writer that
// waits is not overtaken by the readers that come after it.

#include "service/project_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "thread_waits.h"

namespace pelg::service {
namespace {

TEST(ProjectLockTest, AWaitingWriterGoesBeforeLaterReaders) {
  ProjectLock lock;
  ASSERT_TRUE(lock.try_lock_shared());
  ASSERT_TRUE(lock.try_lock_shared()) << "readers share it";
  EXPECT_FALSE(lock.try_lock()) << "a writer waits for the readers";

  std::atomic<pid_t> writer{0};
  std::atomic<bool> writing{false};
  std::thread waiting([&] {
    writer = test_support::currentThread();
    lock.lock();
    writing = true;
    lock.unlock();
  });
  ASSERT_TRUE(test_support::eventually([&] { return writer != 0 && test_support::waitsFor(writer, lock); }));
  EXPECT_FALSE(lock.try_lock_shared()) << "a reader after a waiting writer waits too";
  lock.unlock_shared();
  EXPECT_FALSE(writing) << "one reader still holds it";
  lock.unlock_shared();
  waiting.join();
  EXPECT_TRUE(writing);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(ProjectLockTest, AWaitThatGivesUpTakesNothingAndHoldsNoReaderBack) {
  ProjectLock lock;
  lock.lock_shared();
  std::atomic<int> looks{0};
  // The writer gives up at its third look; then readers go on as before.
  EXPECT_FALSE(lock.acquire(Access::Write, [&] { return ++looks == 3; }, std::chrono::milliseconds(1)));
  EXPECT_EQ(looks, 3);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  lock.unlock_shared();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace pelg::service
