#include "platform/test_seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

namespace pelg {
namespace {

// Which guard's hook saw each read, in order.
std::vector<std::string> seamReads;

// The read hook of a test seam holds for its guard's scope alone: a guard within
// another puts back the outer one's hook, and the outer one what was there before
// it (no hook).
TEST(ScopedSeam, HoldsItsValueForItsScopeAndPutsBackWhatWasThere) {
  test_support::TempDir dir("pelg-seam");
  const std::string file = dir.write("f", "x");
  auto read = [&] { ASSERT_TRUE(files::readFile(file, 0).ok()); };
  seamReads.clear();
  read();
  auto outer = [&] {
    ScopedSeam<files::ReadFileHook> hook = files::setReadFileHookForTests([](const std::string&) {
      seamReads.push_back("outer");
    });
    read();
    [&] {
      ScopedSeam<files::ReadFileHook> inner = files::setReadFileHookForTests([](const std::string&) {
        seamReads.push_back("inner");
      });
      read();
    }();
    read();
  };
  outer();
  read();
  EXPECT_EQ(seamReads, (std::vector<std::string>{"outer", "inner", "outer"}));
}

}  // namespace
}  // namespace pelg
