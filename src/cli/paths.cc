/*
 * Resolves relative paths against cli.dir; empty text, "-", absolute paths or an empty dir stay as
 * given.
 */
#include "cli/paths.h"

#include "platform/files.h"

namespace pelg::cli {

std::string path(const Cli& cli, std::string_view text) {
  if (text.empty() || text == "-" || files::isAbs(text) || cli.dir.empty()) return std::string(text);
  return files::join(cli.dir, text);
}

std::string outPath(const Cli& cli, std::string_view text) { return path(cli, text); }

}  // namespace pelg::cli
