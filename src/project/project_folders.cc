#include "project/project_folders.h"

#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_work_tree.h"
#include "platform/quote.h"

namespace pelg::project {

namespace {

// The top of the git work tree that holds folder, with its links resolved: in
// a repository of several projects, the schemas and rulesets they share lie in
// folders beside theirs. None for a work tree that holds the user's home (a
// home kept in git), whose files are the user's own, not a project's.
std::optional<std::string> workTreeOf(const std::string& folder) {
  std::optional<git::WorkTree> tree = git::findWorkTree(folder);
  if (!tree) return std::nullopt;
  Result<std::string> top = files::realPath(tree->Top);
  if (!top) return std::nullopt;
  const std::string home = envText("HOME");
  if (!home.empty()) {
    Result<std::string> realHome = files::realPath(home);
    Result<std::string> below = files::rel(*top, realHome ? *realHome : files::clean(home));
    if (below && !files::climbsOut(*below)) return std::nullopt;
  }
  return *top;
}

}  // namespace

ProjectFolders::ProjectFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    Result<std::string> absolute = files::abs(folder);
    if (!absolute) continue;
    Result<std::string> real = files::realPath(*absolute);
    resolved_.push_back(real ? *real : files::clean(*absolute));
    if (std::optional<std::string> top = workTreeOf(resolved_.back())) resolved_.push_back(*top);
  }
}

std::optional<std::string> ProjectFolders::refusal(const std::string& path) const {
  Result<std::string> absolute = files::abs(path);
  if (!absolute) return std::nullopt;
  Result<std::string> real = files::realPath(*absolute);
  if (!real) return std::nullopt;
  if (files::onKernelFileSystem(*real)) return "leads to " + quote(*real) + ", " + std::string(files::kKernelFile);
  for (const std::string& folder : resolved_) {
    Result<std::string> relative = files::rel(folder, *real);
    if (relative && !files::climbsOut(*relative)) return std::nullopt;
  }
  return "leads to " + quote(*real) + ", outside the project";
}

}  // namespace pelg::project
