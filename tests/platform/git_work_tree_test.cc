/*
 * findWorkTree climbs from a directory to the nearest ".git" and reports the work tree's top.
 * MainRepository is filled only for a tree added by git worktree, whose ".git" file points into
 * another repository's .git/worktrees. A ".git" directory counts only if it holds HEAD. A ".git"
 * file counts even when its content cannot be parsed. gitDirectoryNamedBy reads the "gitdir: "
 * line of such a file, resolving a relative path from the file's own folder, and gives nothing for
 * other content or for a path beyond the bytes it reads.
 */
#include "platform/git_work_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_dir.h"

namespace pelg::git {
namespace {

using test_support::TempDir;

TEST(FindWorkTree, TakesTheNearestGitAsGitDoes) {
  TempDir dir("pelg-git");
  dir.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.write("repo/services/loans/pelg.yaml", "pelg: 1\n");
  // A work tree that git worktree added: its ".git" a file naming the main repository's.
  dir.write("repo/.git/worktrees/feature/HEAD", "ref: refs/heads/feature\n");
  dir.write("feature/.git", "gitdir: " + (dir / "repo/.git/worktrees/feature") + "\n");
  dir.write("submodule/.git", "gitdir: ../repo/.git/modules/lib\n");  // relative to the file's folder
  // Without HEAD this ".git" folder is passed over, and nothing above it in the temporary
  // directory marks a repository, so no work tree is found.
  dir.write("plain/.git/config", "");  // a folder without HEAD is no repository
  dir.write("odd/.git", "not a git file\n");

  const struct {
    std::string From;
    std::optional<WorkTree> Want;
  } cases[] = {
      {dir / "repo", WorkTree{dir / "repo", ""}},
      {dir / "repo/services/loans", WorkTree{dir / "repo", ""}},
      {dir / "feature", WorkTree{dir / "feature", dir / "repo"}},
      {dir / "submodule", WorkTree{dir / "submodule", ""}},
      {dir / "odd", WorkTree{dir / "odd", ""}},
      {dir / "plain", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<WorkTree> got = findWorkTree(c.From);
    ASSERT_EQ(got.has_value(), c.Want.has_value()) << c.From;
    if (got) {
      EXPECT_EQ(got->Top, c.Want->Top) << c.From;
      EXPECT_EQ(got->MainRepository, c.Want->MainRepository) << c.From;
    }
  }
  EXPECT_EQ(gitDirectoryNamedBy(dir / "submodule/.git"), dir / "repo/.git/modules/lib");
  EXPECT_EQ(gitDirectoryNamedBy(dir / "odd/.git"), std::nullopt);
  // The path runs past kMaxGitFileBytes, so its line is never read to the end.
  dir.write("big/.git", "gitdir: x" + std::string(kMaxGitFileBytes, ' ') + "\n");
  EXPECT_EQ(gitDirectoryNamedBy(dir / "big/.git"), std::nullopt);  // beyond what is read
}

}  // namespace
}  // namespace pelg::git
