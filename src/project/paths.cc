/*
 * Resolves command-line paths against the -C directory held in the invocation's Dir. outPath
 * applies the same rule to output options.
 */
#include "project/paths.h"

#include "platform/files.h"

namespace pelg::project {

std::string path(const Invocation& invocation, std::string_view text) {
  if (text.empty() || text == "-" || files::isAbs(text) || invocation.Dir.empty()) return std::string(text);
  return files::join(invocation.Dir, text);
}

std::string outPath(const Invocation& invocation, std::string_view text) { return path(invocation, text); }

}  // namespace pelg::project
