#pragma once
// Finding, without running git, the git work tree and repository that hold a
// folder: what the project's boundary, the tools' trust of a repository, init
// and the scans of a repository's changes take as git's own answer.

#include <cstdint>
#include <optional>
#include <string>

namespace pelg::git {

/// The most bytes of a ".git" file that names a git directory that are read
/// (the file is one short line; git takes no larger one).
inline constexpr int64_t kMaxGitFileBytes = 64 << 10;

/// The git directory that the ".git" file at dotGit names ("gitdir: <path>" on
/// its first line, a relative path taken from the file's folder), cleaned; none
/// when the file cannot be read within kMaxGitFileBytes or names nothing.
std::optional<std::string> gitDirectoryNamedBy(const std::string& dotGit);

/// The top of the git work tree that holds a folder and, for a linked work tree
/// (its ".git" a file naming <repository>/.git/worktrees/<name>), the main
/// repository's top.
struct WorkTree {
  std::string Top;
  std::string MainRepository;  ///< "" unless a linked work tree's
};

/// The work tree of the nearest ".git" at or above dir (as given, its links not
/// resolved): a directory that holds "HEAD", or a file; none when no folder up to
/// the top of the file system has one.
std::optional<WorkTree> findWorkTree(const std::string& dir);

}  // namespace pelg::git
