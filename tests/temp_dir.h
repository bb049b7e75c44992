#pragma once
// The temporary directory the tests of every layer share: made fresh, its links
// resolved, and removed with everything in it (read-only directories included).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pelg::test_support {

class TempDir {
 public:
  /// A directory named prefix, "-" and six random characters under the test's
  /// temporary directory.
  explicit TempDir(std::string_view prefix = "pelg-test") {
    std::string tmpl = ::testing::TempDir() + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    auto real = files::realPath(tmpl);
    path_ = real ? *real : tmpl;
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return files::join(path_, rel); }

  /// Writes the file (directories created as needed) and gives its path.
  std::string write(const std::string& rel, const std::string& content) const {
    std::string full = *this / rel;
    EXPECT_TRUE(files::mkdirAll(files::dir(full), 0755).ok());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  static void removeTree(const std::string& root) {
    auto info = files::lstat(root);
    if (!info) return;
    if (info->Type == files::FileType::Directory) {
      ::chmod(root.c_str(), 0755);
      if (auto names = files::readDir(root)) {
        for (const std::string& name : *names) removeTree(files::join(root, name));
      }
    }
    (void)files::remove(root);
  }
  std::string path_;
};

}  // namespace pelg::test_support
