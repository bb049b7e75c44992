#pragma once
// The files of a scanned repository that changed since a revision, asked of
// git without running anything the repository names.

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace pelg::git {

/// Who asks and for what: the revision, how the asker is named in messages
/// ("<asker> <ref>: ..."), and the longest one git run may take.
struct ChangesAsked {
  std::string Asker;
  std::string Ref;
  std::chrono::milliseconds TimeLimit{0};
};

/// The files under root changed since the merge base of the ref and HEAD, and
/// the files git does not track yet (ignored ones left out), as "/"-separated
/// paths relative to root. Runs git, but nothing the repository names (filters,
/// diff programs, pager, hooks, file-system monitor, transports; nor anything
/// of a repository within it): a repository with a filter that cannot be
/// switched off is refused, and so is one where a file git reads, in it or in a
/// repository within (a submodule), is not a regular file (a named pipe would
/// hold git). A ref that begins with "-" is refused. Each git run ends within
/// the time limit; the files git may read that are not looked at beforehand (its
/// objects) are bounded by that alone.
Result<std::vector<std::string>> changedFiles(const std::string& root, const ChangesAsked& asked);

}  // namespace pelg::git
