#pragma once
// A temporary tree of source files for the scanner tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/atomic_write.h"
#include "platform/files.h"

namespace pelg::analyze::testing {

/// A fresh directory (its links resolved), removed with everything in it.
class Tree {
 public:
  Tree() {
    std::string tmpl = ::testing::TempDir() + "pelg-analyze-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    auto real = files::realPath(tmpl);
    root_ = real ? *real : tmpl;
  }
  ~Tree() { (void)files::removeTree(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string operator/(const std::string& rel) const { return files::join(root_, rel); }

  /// Writes the file, directories created as needed; gives its path.
  std::string write(const std::string& rel, const std::string& content) const {
    std::string full = *this / rel;
    EXPECT_TRUE(files::mkdirAll(files::dir(full), 0755).ok());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  std::string root_;
};

}  // namespace pelg::analyze::testing
