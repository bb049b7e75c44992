#include "proposals/within.h"

#include "platform/files.h"
#include "platform/quote.h"

namespace pelg::proposals {

Result<std::string> Within(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') {
    return Error(quote(path) + ": a proposed path must be relative to the project");
  }
  if (Status plain = files::checkOutsidePath(path); !plain) return plain.error();
  std::string cleaned = files::clean(path);
  if (files::climbsOut(cleaned)) return Error(quote(path) + " leaves the project");

  std::string joined = files::join(root, cleaned);
  std::string cleanRoot = files::clean(root);

  // Links can lead out only from the part of the path that exists.
  std::string part = joined;
  for (;;) {
    if (files::lstat(part).ok()) break;
    std::string parent = files::dir(part);
    if (part.size() <= cleanRoot.size() || parent == part) return joined;
    part = parent;
  }
  auto resolved = files::realPath(part);
  if (!resolved) return resolved.error();
  std::string resolvedRoot = root;
  if (auto r = files::realPath(root)) resolvedRoot = *r;

  auto inside = files::rel(resolvedRoot, *resolved);
  if (!inside || files::climbsOut(*inside)) return Error(quote(path) + " resolves outside the project");
  return joined;
}

}  // namespace pelg::proposals
