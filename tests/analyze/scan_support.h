#pragma once
// A temporary tree of source files for the scanner tests.

#include <string>

#include "temp_dir.h"

namespace pelg::analyze::testing {

/// A fresh directory (its links resolved), removed with everything in it.
class Tree : public test_support::TempDir {
 public:
  Tree() : TempDir("pelg-analyze") {}

  const std::string& root() const { return path(); }
};

}  // namespace pelg::analyze::testing
