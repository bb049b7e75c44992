#pragma once
// The folders a run takes the project's files from: a file that a link or a
// reference leads to elsewhere (another user's files, the kernel's) is none of
// the project's, and is not read.

#include <optional>
#include <string>
#include <vector>

namespace pelg::project {

/// Folders resolved once, for the question whether a file lies in one of them.
class ProjectFolders {
 public:
  /// The folders, each with its links resolved (as given when it cannot be), and
  /// the git work tree that holds each, unless it holds the user's home too.
  explicit ProjectFolders(const std::vector<std::string>& folders);

  /// Why the file at path is none of the project's: its resolved path lies
  /// below none of the folders ("leads to %q, outside the project"), or on a
  /// file system of the kernel ("leads to %q, a file of the kernel (proc, sysfs
  /// and the like)"). None when it lies in one of them, and when it does not
  /// resolve (it is missing, a link to nothing or a loop): reading it then says
  /// what is wrong, and reads nothing.
  std::optional<std::string> refusal(const std::string& path) const;

 private:
  std::vector<std::string> resolved_;
};

}  // namespace pelg::project
