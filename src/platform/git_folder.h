#pragma once
// git's own folder of a repository, where nothing pelg writes belongs: a
// project's configuration may name no folder of pelg's inside it.

#include <string_view>

namespace pelg::files {

/// Whether a part of the "/"-separated path is named ".git", in any letter
/// case (a file system that folds case takes ".GIT" for the same folder).
bool inGitFolder(std::string_view path);

}  // namespace pelg::files
