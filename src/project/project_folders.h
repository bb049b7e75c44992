#pragma once
// The folders a run takes the project's files from: a file that a link or a
// reference leads to elsewhere (another user's files, the kernel's) is none of
// the project's, and is not read.

#include <optional>
#include <string>
#include <vector>

#include "project/context.h"

namespace pelg::project {

/// The user's home with its links resolved: HOME, else (when HOME is unset or
/// empty, or names no folder) the home of the password database's entry for the
/// user (accountHome). None when neither names a folder: then which folders
/// hold the home cannot be told.
std::optional<std::string> userHome();

/// Whether a project may be drawn around the folder (resolved) when no pelg.yaml
/// names one: not the file system's root, nor a folder that holds the user's
/// home, nor any when the home cannot be told (userHome).
bool mayStandForAProject(const std::string& folder);

/// The top of the git work tree that holds folder, with its links resolved, when
/// it may count as the project's own (in a repository of several projects, the
/// schemas and rulesets they share lie in folders beside theirs). None for a
/// work tree at the file system's root, for one that holds the user's home (a
/// home kept in git, whose files are the user's own), and for every one when
/// the home cannot be told (userHome).
std::optional<std::string> ownWorkTree(const std::string& folder);

/// The folder that stands for the project of folder (one that holds rulesets)
/// when no pelg.yaml names one: the work tree that holds it (ownWorkTree); else
/// the first of the folder the run works in (workDir) and the folders its
/// command line names (Invocation::NamedFolders) that holds folder and may
/// stand for a project: the file system's root may not, nor a folder that holds
/// the user's home, nor any when the home cannot be told. Else folder itself.
/// Each with its links resolved (as given when they cannot be).
std::string unconfiguredProject(const Invocation& invocation, const std::string& folder);

/// The folder that stands for the project of folder (one that holds rulesets)
/// whose pelg.yaml lies in root: root, unless folder lies in a repository of its
/// own below root (a clone in the project, or below a pelg.yaml in the home):
/// then the top of its work tree (or linked work tree), with its links resolved.
/// A submodule counts as part of the work tree that holds it: a submodule of the
/// project's repository is the project's.
std::string configuredProject(const std::string& root, const std::string& folder);

/// Folders resolved once, for the question whether a file lies in one of them.
class ProjectFolders {
 public:
  /// The folders, each with its links resolved (as given when it cannot be), and
  /// the git work tree that holds each when it is the project's own (ownWorkTree).
  explicit ProjectFolders(const std::vector<std::string>& folders);

  /// Why the file at path is none of the project's: its resolved path lies
  /// below none of the folders ("leads to %q, outside the project"), in a ".git"
  /// folder below one of them ("leads to %q, in a .git folder, which is git's
  /// own"), or on a file system of the kernel ("leads to %q, a file of the kernel
  /// (proc, sysfs and the like)"). None when it lies in one of them, and when it does not
  /// resolve (it is missing, a link to nothing or a loop): reading it then says
  /// what is wrong, and reads nothing.
  std::optional<std::string> refusal(const std::string& path) const;
  /// Whether the file at path resolves into a ".git" folder (in any letter
  /// case) below the folder that holds it: git's own, which it reads and runs.
  bool inGitFolder(const std::string& path) const;

 private:
  std::vector<std::string> resolved_;
};

}  // namespace pelg::project
