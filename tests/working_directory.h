#pragma once
// The working directory changed for the life of the object, then put back, so
// that a test that fails half way leaves the next one where it started.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace pelg::test_support {

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir) {
    char previous[4096];
    if (::getcwd(previous, sizeof previous) == nullptr) {
      ADD_FAILURE() << "getcwd() failed";
      return;
    }
    previous_ = previous;
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  ~ScopedWorkingDirectory() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "chdir back to " << previous_;
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace pelg::test_support
