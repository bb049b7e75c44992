#include "setup/init_workflow.h"

#include <unistd.h>

#include <optional>

#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/git_work_tree.h"
#include "platform/sha256.h"
#include "project/slug.h"
#include "project/terminal_text.h"
#include "setup/init_scaffold.h"

namespace pelg::setup {

namespace {

// The folder with its links resolved; for one still to be made, its nearest existing parent
// resolved and the rest joined to it.
std::string resolved(const std::string& dir) {
  std::string rest;
  for (std::string at = files::clean(dir);;) {
    if (Result<std::string> real = files::realPath(at)) return rest.empty() ? *real : files::join(*real, rest);
    const std::string parent = files::dir(at);
    if (parent == at) return files::clean(dir);
    rest = rest.empty() ? files::base(at) : files::join(files::base(at), rest);
    at = parent;
  }
}

// Why init writes nothing at the top of the work tree, or "" when it may: the top holds the
// user's home (a home kept in git is the user's own, no project's repository), the home is not
// known (so that cannot be told), or the folder the file would go in is not writable.
std::string notAtTop(const std::string& top) {
  const std::string home = envText("HOME");
  if (home.empty()) return "the home directory is not known (HOME is not set), and a work tree may hold it";
  Result<std::string> realHome = files::realPath(home);
  Result<std::string> below = files::rel(top, realHome ? *realHome : files::clean(home));
  if (below && !files::climbsOut(*below)) return "it holds the home directory";
  for (const std::string& folder :
       {files::join(top, ".github/workflows"), files::join(top, ".github"), std::string(top)}) {
    if (!files::lstat(folder).ok()) continue;
    if (::access(folder.c_str(), W_OK) == 0) return "";
    return project::terminalName(folder) + " is not writable";
  }
  return "";
}

// The workflow's path under the top for the project at below: rules-<slug of below>.yml, or,
// when a workflow of another project holds that name already (services/loans and
// services-loans share a slug), the name with a part of below's own digest, so that init never
// takes another project's file for its own.
std::string workflowPath(const std::string& top, const std::string& below, int64_t readLimit) {
  const std::string plain = ".github/workflows/rules-" + project::slug(below) + ".yml";
  auto present = files::readFile(files::join(top, plain), readLimit);
  if (!present || present->find("working-directory: " + yamlScalar(below) + "\n") != std::string::npos) return plain;
  return ".github/workflows/rules-" + project::slug(below) + "-" + sha256Hex(below).substr(0, 8) + ".yml";
}

}  // namespace

bool insideGit(const std::string& dir) { return git::findWorkTree(resolved(dir)).has_value(); }

WorkflowPlace workflowPlace(const std::string& dir, int64_t readLimit) {
  const std::string standalone = ".github/workflows/rules.yml";
  WorkflowPlace place{dir, {standalone, ciWorkflow()}, standalone, ""};
  const std::string real = resolved(dir);
  std::optional<git::WorkTree> tree = git::findWorkTree(real);
  if (!tree) return place;
  Result<std::string> top = files::realPath(tree->Top);
  if (!top) return place;
  Result<std::string> below = files::rel(*top, real);
  if (!below || *below == "." || files::climbsOut(*below)) return place;

  const std::string path = workflowPath(*top, *below, readLimit);
  place.File = {path, ciWorkflow(*below)};
  if (std::string why = notAtTop(*top); !why.empty()) {
    place.Shown = path;
    place.Note = "the forge reads workflows only at the top of the repository: move it to " +
                 project::terminalName(files::join(*top, ".github/workflows") + "/") + " (init writes nothing there: " +
                 why + ")";
    return place;
  }
  place.Root = *top;
  Result<std::string> shown = files::rel(real, files::join(*top, path));
  place.Shown = shown ? *shown : files::join(*top, path);
  return place;
}

}  // namespace pelg::setup
