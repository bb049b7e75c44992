#include "project/project_folders.h"

#include "platform/account_home.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_folder.h"
#include "platform/git_work_tree.h"
#include "platform/quote.h"
#include "project/config.h"

namespace pelg::project {

namespace {

// The path made absolute, with its links resolved when they can be.
std::optional<std::string> resolved(const std::string& path) {
  Result<std::string> absolute = files::abs(path);
  if (!absolute) return std::nullopt;
  Result<std::string> real = files::realPath(*absolute);
  return real ? *real : files::clean(*absolute);
}

// Whether the folder is below outer, or outer itself (both resolved).
bool holds(const std::string& outer, const std::string& folder) {
  Result<std::string> below = files::rel(outer, folder);
  return below && !files::climbsOut(*below);
}

// Whether a project may be drawn around the folder (resolved) that no
// pelg.yaml names: not the file system's root, nor a folder that holds the
// user's home, nor any when the home cannot be told.
bool mayStandFor(const std::string& folder, const std::optional<std::string>& home) {
  if (!home || files::dir(folder) == folder) return false;
  return !holds(folder, *home);
}

}  // namespace

std::optional<std::string> userHome() {
  // Where HOME does not say (unset in a service's environment, naming no folder
  // in a build sandbox), the password database tells where the user's files lie.
  for (const std::optional<std::string>& home : {envValue("HOME"), accountHome()}) {
    if (!home || home->empty()) continue;
    std::optional<std::string> real = resolved(*home);
    if (real && files::isDir(*real)) return real;
  }
  return std::nullopt;
}

bool mayStandForAProject(const std::string& folder) { return mayStandFor(folder, userHome()); }

std::optional<std::string> ownWorkTree(const std::string& folder) {
  // Without a home to tell it by, a work tree above the project may be the
  // home kept in git, which a stranger's link names files of: none is taken.
  std::optional<std::string> home = userHome();
  if (!home) return std::nullopt;
  std::optional<git::WorkTree> tree = git::findWorkTree(folder);
  if (!tree) return std::nullopt;
  Result<std::string> top = files::realPath(tree->Top);
  if (!top || !mayStandFor(*top, home)) return std::nullopt;
  return *top;
}

std::string unconfiguredProject(const Invocation& invocation, const std::string& folder) {
  std::optional<std::string> own = resolved(folder);
  if (!own) return folder;
  if (std::optional<std::string> top = ownWorkTree(*own)) return *top;
  // A user who derives rules before any pelg.yaml runs pelg from the folder
  // that holds both the rules and the description they name; run from the
  // home, the folder checked stands for the project, or the rules' own folder.
  std::optional<std::string> home = userHome();
  std::vector<std::string> candidates = {workDir(invocation)};
  candidates.insert(candidates.end(), invocation.NamedFolders.begin(), invocation.NamedFolders.end());
  for (const std::string& candidate : candidates) {
    std::optional<std::string> outer = resolved(candidate);
    if (outer && holds(*outer, *own) && mayStandFor(*outer, home)) return *outer;
  }
  return *own;
}

std::string configuredProject(const std::string& root, const std::string& folder) {
  std::optional<std::string> own = resolved(folder);
  std::optional<std::string> project = resolved(root);
  if (!own || !project) return root;
  // A repository cloned below the user's own pelg.yaml (in the home, or in a
  // folder of projects) is a stranger's: its links and references may name
  // nothing of that project's. Which home there is does not matter here. A
  // submodule (a work tree whose .git is a file, and no linked work tree of
  // another) is part of the repository above it, if there is one.
  std::optional<std::string> part;
  for (std::string at = *own;;) {
    std::optional<git::WorkTree> tree = git::findWorkTree(at);
    if (!tree) break;
    std::optional<std::string> top = resolved(tree->Top);
    if (!top || !holds(*project, *top) || *top == *project) return root;
    Result<files::FileInfo> dotGit = files::stat(files::join(*top, ".git"));
    if ((dotGit && dotGit->Type == files::FileType::Directory) || !tree->MainRepository.empty()) return *top;
    part = *top;
    at = files::dir(*top);
    if (at == *top) break;
  }
  return part ? *part : root;
}

ProjectFolders::ProjectFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::optional<std::string> real = resolved(folder);
    if (!real) continue;
    resolved_.push_back(*real);
    if (std::optional<std::string> top = ownWorkTree(*real)) resolved_.push_back(*top);
  }
}

std::optional<std::string> ProjectFolders::refusal(const std::string& path) const {
  Result<std::string> absolute = files::abs(path);
  if (!absolute) return std::nullopt;
  Result<std::string> real = files::realPath(*absolute);
  if (!real) return std::nullopt;
  if (files::onKernelFileSystem(*real)) return "leads to " + quote(*real) + ", " + std::string(files::kKernelFile);
  bool inside = false;
  for (const std::string& folder : resolved_) {
    Result<std::string> below = files::rel(folder, *real);
    if (!below || files::climbsOut(*below)) continue;
    // git's folder holds what git keeps of the project (the address of a
    // remote with its token), no file of the project itself.
    if (files::inGitFolder(*below)) return "leads to " + quote(*real) + ", in a .git folder, which is git's own";
    inside = true;
  }
  if (inside) return std::nullopt;
  return "leads to " + quote(*real) + ", outside the project";
}

bool ProjectFolders::inGitFolder(const std::string& path) const {
  std::optional<std::string> real = resolved(path);
  if (!real) return false;
  for (const std::string& folder : resolved_) {
    Result<std::string> below = files::rel(folder, *real);
    if (below && !files::climbsOut(*below) && files::inGitFolder(*below)) return true;
  }
  return false;
}

}  // namespace pelg::project
