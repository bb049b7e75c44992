/*
 * Delegates glob matching to the platform wildcard matcher, with backslash escapes and literal
 * stray brackets off.
 */
#include "analyze/glob.h"

#include "platform/wildcard.h"

namespace pelg::analyze {

bool glob(std::string_view pattern, std::string_view path) {
  return wildcard::matchPath(pattern, path, {.BackslashEscapes = false, .StrayBracketIsLiteral = false});
}

}  // namespace pelg::analyze
