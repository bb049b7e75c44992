/*
 * Confines a proposed project-relative path to root. It refuses, in order, absolute or
 * control-character paths, lexical climbs and link escapes, and returns root joined with the
 * cleaned path.
 */
#include "proposals/within.h"

#include "platform/files.h"
#include "platform/quote.h"

namespace pelg::proposals {

Result<std::string> within(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') {
    return Error(quote(path) + ": a proposed path must be relative to the project");
  }
  if (Status plain = files::checkOutsidePath(path); !plain) return plain.error();
  std::string cleaned = files::clean(path);
  if (files::climbsOut(cleaned)) return Error(quote(path) + " leaves the project");

  std::string joined = files::join(root, cleaned);
  // Checked on the cleaned path, after the lexical checks; a failure to resolve links is passed on
  // unchanged.
  auto out = files::linkOut(root, cleaned);
  if (!out) return out.error();
  if (*out) return Error(quote(path) + " resolves outside the project");
  return joined;
}

}  // namespace pelg::proposals
