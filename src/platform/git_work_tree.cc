/*
 * Finds a git work tree from the files on disk alone, without running git. findWorkTree climbs
 * from a folder one parent at a time and looks at each folder's ".git" with stat. A directory
 * holding HEAD marks a plain repository, and a file marks a work tree. For a file,
 * gitDirectoryNamedBy reads its "gitdir:" line so the walk can tell whether it names a linked work
 * tree under a main repository's .git/worktrees.
 */
#include "platform/git_work_tree.h"

#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace pelg::git {

namespace {

// No path has more parts than this; a walk above it stops.
constexpr int kMostLevels = 1024;

}  // namespace

std::optional<std::string> gitDirectoryNamedBy(const std::string& dotGit) {
  auto text = files::readFile(dotGit, kMaxGitFileBytes);
  constexpr std::string_view kGitDirLine = "gitdir: ";
  if (!text || !text->starts_with(kGitDirLine)) return std::nullopt;
  std::string_view named = std::string_view(*text).substr(kGitDirLine.size());
  named = trimBlanks(named.substr(0, named.find('\n')));
  if (named.empty()) return std::nullopt;
  // A relative gitdir is joined to the .git file's own folder before cleaning, so "../x" written
  // in /a/b/.git gives /a/x.
  return files::clean(files::isAbs(named) ? std::string(named) : files::join(files::dir(dotGit), std::string(named)));
}

std::optional<WorkTree> findWorkTree(const std::string& dir) {
  std::string at = files::clean(dir);
  for (int level = 0; level < kMostLevels; ++level) {
    const std::string dotGit = files::join(at, ".git");
    if (auto info = files::stat(dotGit); info) {
      // A .git folder without HEAD is passed over, and the walk goes on to the parent.
      if (info->Type == files::FileType::Directory && files::stat(files::join(dotGit, "HEAD"))) {
        return WorkTree{at, ""};
      }
      if (info->Type == files::FileType::Regular) {
        // A .git file counts as a work tree even when it names nothing readable; only
        // MainRepository then stays empty.
        WorkTree tree{at, ""};
        if (std::optional<std::string> repository = gitDirectoryNamedBy(dotGit)) {
          // <main>/.git/worktrees/<name>, for a work tree that git worktree added.
          const std::string parent = files::dir(*repository);
          // For a repository of /m/.git/worktrees/w, parent is /m/.git/worktrees and main is /m;
          // all three checks must hold.
          const std::string main = files::dir(files::dir(parent));
          if (files::base(parent) == "worktrees" && files::base(files::dir(parent)) == ".git" &&
              files::stat(files::join(main, ".git/HEAD"))) {
            tree.MainRepository = main;
          }
        }
        return tree;
      }
    }
    std::string parent = files::dir(at);
    // Once dir returns the folder it was given, the top of the file system has been reached.
    if (parent == at) break;
    at = parent;
  }
  return std::nullopt;
}

}  // namespace pelg::git
