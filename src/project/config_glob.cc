/*
 * Binds the project's glob matching to the shared wildcard matcher, with fixed matching options.
 */
#include "project/config_glob.h"

#include "platform/wildcard.h"

namespace pelg::project {

bool globMatch(std::string_view pattern, std::string_view path) {
  return wildcard::matchPath(pattern, path, {.BackslashEscapes = true, .StrayBracketIsLiteral = true});
}

}  // namespace pelg::project
