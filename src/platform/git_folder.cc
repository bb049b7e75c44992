/*
 * Tells whether any "/"-separated part of a path, lowered to ASCII lower case, is ".git".
 */
#include "platform/git_folder.h"

#include "platform/files.h"
#include "platform/text.h"

namespace pelg::files {

bool inGitFolder(std::string_view path) {
  for (const std::string& part : pathParts(path)) {
    if (asciiLower(part) == ".git") return true;
  }
  return false;
}

}  // namespace pelg::files
