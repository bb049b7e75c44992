#pragma once
// Where init puts a project's CI workflow. The forge reads workflows only at the top of a
// repository, so a project in a sub-folder of a git work tree gets a workflow of its own
// there, whose steps run in the project's folder.

#include <cstdint>
#include <string>

#include "project/file_writing.h"

namespace pelg::setup {

/// Whether dir lies in a git work tree (git::findWorkTree), dir taken with its links resolved
/// (as git takes the folder it runs in); for a dir still to be made, its nearest existing
/// parent resolved.
bool insideGit(const std::string& dir);

/// The workflow of one project and where it is written.
struct WorkflowPlace {
  std::string Root;         // the folder File.Path is under: the project's, or the top of its work tree
  project::FileWrite File;  // its "/"-separated path under Root, and its text
  std::string Shown;        // the path as init's outcome line shows it, relative to the project's folder
  std::string Note;         // where the file must go when init cannot write it there; "" when it is there
};

/// The workflow of the project in dir (absolute). For a project below the top of the git work
/// tree that holds it (git::findWorkTree, links resolved), rules-<slug of its path below the
/// top>.yml under the top's .github/workflows (with 8 hexadecimal digits of the path's SHA-256
/// added when another project's workflow holds that name), run in that path (ciWorkflow of it);
/// .github/workflows/rules.yml in dir itself, as ciWorkflow gives it, when dir is the top or lies
/// in no work tree. Where init may not write at the top, the file is written in dir with a Note:
/// a top that holds the user's home (a home kept in git is no project's repository; the file is
/// then the project's own rules.yml, for when dir is a repository of its own), and a top whose
/// .github/workflows cannot be written (the file is the top's, to be moved there).
WorkflowPlace workflowPlace(const std::string& dir, int64_t readLimit);

}  // namespace pelg::setup
