#include "project/paths.h"

#include "platform/files.h"

namespace pelg::project {

std::string path(const Invocation& cli, std::string_view text) {
  if (text.empty() || text == "-" || files::isAbs(text) || cli.Dir.empty()) return std::string(text);
  return files::join(cli.Dir, text);
}

std::string outPath(const Invocation& cli, std::string_view text) { return path(cli, text); }

}  // namespace pelg::project
