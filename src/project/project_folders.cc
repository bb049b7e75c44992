#include "project/project_folders.h"

#include "platform/files.h"
#include "platform/quote.h"

namespace pelg::project {

ProjectFolders::ProjectFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    Result<std::string> absolute = files::abs(folder);
    if (!absolute) continue;
    Result<std::string> real = files::realPath(*absolute);
    resolved_.push_back(real ? *real : files::clean(*absolute));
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
